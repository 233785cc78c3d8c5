#pragma once

// The scope cache of the access-control data: one empty StateContainer per
// scope id of the command scopes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <source_location>
#include <utility>
#include <vector>

#include "context/state_container.hpp"
#include "lib/core/panic.hpp"

namespace velmor::context {

using ScopeCachePair = std::pair<std::uint64_t, StateContainer>;

// The list's length is worked out before it is allocated; a count beyond the
// largest allocation the process can make panics with "capacity overflow".
inline void check_capacity(std::size_t count, std::size_t element_size,
                           std::source_location where = std::source_location::current()) {
  constexpr auto largest = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  if (element_size != 0 && count > largest / element_size) panic("capacity overflow", where);
}

// Sorted by id (stable), of neighbours with the same id the later one kept.
inline std::map<std::uint64_t, StateContainer> collect_scope_cache(std::vector<ScopeCachePair> pairs) {
  std::map<std::uint64_t, StateContainer> out;
  if (pairs.size() > 1) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
      out.emplace_hint(out.end(), pairs[i].first, std::move(pairs[i].second));
    }
  } else if (pairs.size() == 1) {
    out.emplace(pairs[0].first, std::move(pairs[0].second));
  }
  return out;
}

// Walks `scopes` (any map keyed by scope id) in key order, one new container per id.
template <class ScopeMap>
std::map<std::uint64_t, StateContainer> build_scope_cache(const ScopeMap& scopes,
                                                          std::source_location where = std::source_location::current()) {
  check_capacity(scopes.size(), sizeof(ScopeCachePair), where);
  std::vector<ScopeCachePair> pairs;
  if (!scopes.empty()) {
    pairs.reserve(scopes.size());
    for (const auto& entry : scopes) pairs.emplace_back(entry.first, StateContainer());
  }
  return collect_scope_cache(std::move(pairs));
}

}  // namespace velmor::context
