/*
 * Checks detect_format, which classifies a downloaded buffer by its first bytes as Zip, Nsis or
 * Msi. Anything it does not recognise fails with the fixed text "invalid updater binary format".
 */
#include "components/updater/installer_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/components/updater/installer_bytes.hpp"

namespace velmor::updater {
namespace {

using fixture::bytes_of;
using fixture::msi_bytes;
using fixture::nsis_bytes;

TEST(InstallFormat, ByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<BinaryFormat> format;
  };
  // All three PK signatures count as Zip, and so does a header found after a PK00 start. Three
  // bytes are too few, the two bytes MZ alone are enough for Nsis, lower case is refused, and
  // seven of the eight package bytes are refused.
  const std::vector<Case> cases = {
      {std::string("PK\x03\x04", 4), BinaryFormat::Zip},
      {std::string("PK\x05\x06rest", 8), BinaryFormat::Zip},
      {std::string("PK\x07\x08", 4), BinaryFormat::Zip},
      {std::string("PK00PK\x03\x04", 8), BinaryFormat::Zip},
      {std::string("PK\x03", 3), std::nullopt},
      {"MZ", BinaryFormat::Nsis},
      {nsis_bytes, BinaryFormat::Nsis},
      {msi_bytes, BinaryFormat::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"<!doctype html><html></html>", std::nullopt},
      {"mz lower case", std::nullopt},
  };
  for (const auto& c : cases) {
    // bytes_of copies every char, so zero bytes kept by the length-taking string constructors
    // reach detect_format.
    auto format = detect_format(bytes_of(c.bytes));
    if (c.format) {
      // The case's bytes are streamed on failure so the message names the case.
      ASSERT_TRUE(format) << c.bytes;
      EXPECT_EQ(*format, *c.format);
    } else {
      ASSERT_FALSE(format) << c.bytes;
      EXPECT_EQ(format.error().text, "invalid updater binary format");
    }
  }
}

}  // namespace
}  // namespace velmor::updater
