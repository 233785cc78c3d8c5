/*
 * Builds layouts for several key counts and checks that PerfectHashTable, filled in layout order,
 * finds each key at its own entry and misses a key that is absent. It also checks that repeated
 * keys get no layout and an empty list does get one.
 */
#include "tests/context/phf_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::context {
namespace {

TEST(PerfectHash, EveryKeyLandsOnItsOwnSlot) {
  for (std::size_t n : {1u, 2u, 7u, 64u, 500u}) {
    std::vector<std::string> keys;
    // For i = 2 the key is assets/file-15838.js.
    for (std::size_t i = 0; i < n; ++i) keys.push_back("assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> views(keys.begin(), keys.end());
    auto layout = build_phf_layout(views);
    ASSERT_TRUE(layout.has_value()) << n;
    ASSERT_EQ(layout->order.size(), n);
    struct Entry {
      std::string_view path;
    };
    std::vector<Entry> entries;
    // Entry i is filled from keys[order[i]], which is the arrangement the layout describes.
    for (auto index : layout->order) entries.push_back(Entry{views[index]});
    PerfectHashTable<Entry> table{layout->seed, layout->displacements, entries};
    for (auto key : views) {
      const Entry* e = table.find(key);
      ASSERT_NE(e, nullptr) << key;
      EXPECT_EQ(e->path, key);
    }
    // No key ends in .jsx, so this lookup must come back empty.
    EXPECT_EQ(table.find("assets/file-1.jsx"), nullptr);
  }
}

TEST(PerfectHash, DuplicateKeysHaveNoLayout) {
  std::vector<std::string_view> keys{"a", "b", "a"};
  EXPECT_FALSE(build_phf_layout(keys).has_value());
  EXPECT_TRUE(build_phf_layout({}).has_value());
}

}  // namespace
}  // namespace velmor::context
