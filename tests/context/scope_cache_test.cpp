/*
 * Tests the scope cache and StateContainer. collect_scope_cache turns id and container pairs into
 * a map in which the later pair wins for a repeated id. build_scope_cache gives one empty
 * container for each id of a scope map. check_capacity panics with "capacity overflow" when a size
 * cannot be allocated. StateContainer holds one value per type, keeps the first value that was
 * set, and builds a missing value only once, even when threads race.
 */
#include "context/scope_cache.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace velmor::context {
namespace {

struct Tag {
  int value;
};

// Storing an int inside the distinct Tag type marks which pair a container came from.
StateContainer tagged(int value) {
  StateContainer c;
  c.set(Tag{value});
  return c;
}

TEST(ScopeCache, LaterOfTwoEqualIdsIsKept) {
  std::vector<ScopeCachePair> pairs;
  pairs.emplace_back(9, tagged(1));
  pairs.emplace_back(3, tagged(2));
  pairs.emplace_back(9, tagged(3));
  pairs.emplace_back(3, tagged(4));
  pairs.emplace_back(5, tagged(5));
  auto cache = collect_scope_cache(std::move(pairs));
  std::map<std::uint64_t, int> seen;
  for (const auto& [id, container] : cache) seen[id] = container.try_get<Tag>()->value;
  // Id 9 carries tags 1 and then 3, so 3 is kept; id 3 carries 2 and then 4, so 4 is kept.
  EXPECT_EQ(seen, (std::map<std::uint64_t, int>{{3, 4}, {5, 5}, {9, 3}}));
}

TEST(ScopeCache, EmptyAndSingleLists) {
  EXPECT_TRUE(collect_scope_cache({}).empty());
  std::vector<ScopeCachePair> one;
  one.emplace_back(42, tagged(7));
  auto cache = collect_scope_cache(std::move(one));
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.at(42).try_get<Tag>()->value, 7);
}

TEST(ScopeCache, OneEmptyContainerPerScopeId) {
  std::map<std::uint64_t, std::string> scopes{{7, "a"}, {1, "b"}, {300, "c"}};
  auto cache = build_scope_cache(scopes);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, container] : cache) {
    ids.push_back(id);
    EXPECT_TRUE(container.empty());
  }
  // Ids are expected in ascending order, which is also the order of the source map.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 7, 300}));
  EXPECT_TRUE(build_scope_cache(std::map<std::uint64_t, std::string>{}).empty());
}

TEST(ScopeCache, CapacityOverflow) {
  check_capacity(0, sizeof(ScopeCachePair));
  check_capacity(1000, sizeof(ScopeCachePair));
  testing::internal::CaptureStderr();
  std::string message;
  try {
    // Half of SIZE_MAX times an element of at least eight bytes cannot fit in size_t, so this call
    // is expected to throw PanicUnwind.
    check_capacity(SIZE_MAX / 2, sizeof(ScopeCachePair));
  } catch (const PanicUnwind& unwind) {
    message = unwind.message;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "capacity overflow");
  // The panic also writes to stderr, with its message on a new line after a location that ends in
  // a colon; the check matches only that tail.
  EXPECT_NE(err.find(":\ncapacity overflow\n"), std::string::npos) << err;
}

TEST(StateContainer, OneValuePerType) {
  StateContainer c;
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.try_get<int>(), nullptr);
  EXPECT_TRUE(c.set(5));
  // A second set of the same type returns false and leaves 5 in place.
  EXPECT_FALSE(c.set(6)) << "a stored value stays";
  EXPECT_EQ(*c.try_get<int>(), 5);
  EXPECT_EQ(c.try_get<std::string>(), nullptr);
  int made = 0;
  const std::string& s = c.get_or_init<std::string>([&] {
    ++made;
    return std::string("typed scope");
  });
  const std::string& again = c.get_or_init<std::string>([&] {
    ++made;
    return std::string("other");
  });
  // get_or_init returns a reference to the stored value, so the second call finds the string and
  // never runs its factory.
  EXPECT_EQ(&s, &again);
  EXPECT_EQ(s, "typed scope");
  EXPECT_EQ(made, 1);
  StateContainer moved = std::move(c);
  EXPECT_EQ(*moved.try_get<int>(), 5);
}

TEST(StateContainer, FirstFillFromManyThreadsMakesOneValue) {
  StateContainer c;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  std::vector<const int*> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = &c.get_or_init<int>([&] { return ++made; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 1);
  for (const int* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace velmor::context
