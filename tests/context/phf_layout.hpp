#pragma once

// Lays out constant tables for context::PerfectHashTable, as a build that
// compiles page files in would.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "context/perfect_hash.hpp"

namespace velmor::context {

// A layout for `keys`: entry i of the table holds keys[order[i]]. Nothing for
// duplicate keys.
struct PhfLayout {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> order;
};
std::optional<PhfLayout> build_phf_layout(std::span<const std::string_view> keys);

}  // namespace velmor::context
