#pragma once

// Hash-and-displace perfect hashing over constant tables: a look-up computes
// one hash of the key, reads one displacement pair and lands on exactly one
// candidate slot, whose key it compares once.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::context {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

struct PhfHashes {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

PhfHashes phf_hash(std::string_view key, std::uint64_t seed);

// The slot of a key with hashes `h` in a table of `slots` entries.
inline std::size_t phf_slot(const PhfHashes& h, std::span<const Displacement> displacements, std::size_t slots) {
  const Displacement& d = displacements[h.g % displacements.size()];
  auto mixed = std::uint64_t{h.f2} + std::uint64_t{h.f1} * d.d1 + d.d2;
  return static_cast<std::size_t>(mixed % slots);
}

// Entry needs a `path` member (std::string_view).
template <class Entry>
struct PerfectHashTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;

  const Entry* find(std::string_view key) const {
    if (entries.empty() || displacements.empty()) return nullptr;
    const Entry& candidate = entries[phf_slot(phf_hash(key, seed), displacements, entries.size())];
    return candidate.path == key ? &candidate : nullptr;
  }
};
}  // namespace velmor::context
