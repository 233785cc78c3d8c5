#include "lib/z85/z85.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace velmor::z85 {
namespace {

TEST(Z85, EncodesTheReferenceVectorAndRefusesPartialGroups) {
  const std::vector<std::uint8_t> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(encode(hello).value(), "HelloWorld");
  EXPECT_EQ(encode(std::vector<std::uint8_t>(4, 0)).value(), "00000");
  EXPECT_EQ(encode(std::vector<std::uint8_t>(4, 0xFF)).value(), "%nSc0");
  EXPECT_FALSE(encode(std::vector<std::uint8_t>(3, 0)).has_value());
}

}  // namespace
}  // namespace velmor::z85
