#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

using velmor::platform::random_bytes;

// Every byte of the span is drawn and nothing beside it is touched. Of 4096
// random bytes about 16 are zero; 64 or more would take a broken source
// (odds below 1e-20 otherwise).
TEST(RandomBytes, FillsExactlyTheSpanItIsGiven) {
  std::array<std::byte, 4096 + 2> buffer{};
  buffer.front() = buffer.back() = std::byte{0xAA};
  random_bytes(std::span(buffer).subspan(1, 4096));
  EXPECT_EQ(buffer.front(), std::byte{0xAA});
  EXPECT_EQ(buffer.back(), std::byte{0xAA});
  const auto zeros = std::count(buffer.begin() + 1, buffer.end() - 1, std::byte{0});
  EXPECT_LT(zeros, 64);
}

TEST(RandomBytes, TwoDrawsDiffer) {
  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> second{};
  random_bytes(first);
  random_bytes(second);
  EXPECT_NE(first, second);
  random_bytes(std::span<std::byte>());
}

}  // namespace
