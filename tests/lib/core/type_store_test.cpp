/*
 * Checks that the type store keeps one value per type, where the first one stored or made stays,
 * that racing first uses agree on one value, and that clear ends values after letting go of its
 * lock.
 */
#include "lib/core/type_store.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using velmor::TypeStore;

TEST(TypeStore, OneValuePerTypeFirstStoredWins) {
  TypeStore c;
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.try_get<int>(), nullptr);
  EXPECT_TRUE(c.set(1));
  EXPECT_FALSE(c.set(2));
  EXPECT_EQ(*c.try_get<int>(), 1);
  EXPECT_TRUE(c.set(std::string("text")));
  EXPECT_EQ(c.size(), 2u);
  int made = 0;
  // The initializer runs only when the type is absent, so the existing string keeps made at 0.
  const std::string& s = c.get_or_init<std::string>([&] {
    ++made;
    return std::string("other");
  });
  EXPECT_EQ(s, "text");
  EXPECT_EQ(made, 0);
  const double& d = c.get_or_init<double>([&] {
    ++made;
    return 2.5;
  });
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(&d, c.try_get<double>());
  EXPECT_EQ(made, 1);
  // insert with a type already present returns false and keeps the old value.
  EXPECT_FALSE(c.insert(typeid(double), std::make_shared<double>(3.5)));
  EXPECT_EQ(*c.try_get<double>(), 2.5);
}

TEST(TypeStore, RacingFirstUseStoresOneValue) {
  TypeStore c;
  std::vector<const std::vector<int>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      seen[i] = &c.get_or_init<std::vector<int>>([i] { return std::vector<int>(100, static_cast<int>(i)); });
    });
  }
  for (auto& t : threads) t.join();
  // Every thread must get the same address, whichever initializer ran.
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(c.size(), 1u);
}

// A value whose end consults the store (a component's state reading another
// one) must not find the store locked.
TEST(TypeStore, ClearEndsValuesOutsideTheLock) {
  struct Reader {
    TypeStore* store;
    bool* saw_empty;
    ~Reader() {
      if (store != nullptr) *saw_empty = store->empty();
    }
  };
  TypeStore c;
  bool saw_empty = false;
  ASSERT_TRUE(c.insert(typeid(Reader), std::shared_ptr<Reader>(new Reader{&c, &saw_empty})));
  c.clear();
  // True only if the entry was gone from the store when the destructor ran.
  EXPECT_TRUE(saw_empty);
  EXPECT_EQ(c.find(typeid(Reader)), nullptr);
}

}  // namespace
