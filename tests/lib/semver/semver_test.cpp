#include "lib/semver/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::semver {
namespace {

Version must_parse(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().text);
  return v ? *v : Version{};
}

TEST(SemverParse, ShippedVersion) {
  auto v = must_parse("1.1.2");
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.patch, 2u);
  EXPECT_TRUE(v.pre.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(to_string(v), "1.1.2");
}

TEST(SemverParse, Components) {
  auto v = must_parse("10.20.30-alpha.0.x-y.7+build.007.Z-z");
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 20u);
  EXPECT_EQ(v.patch, 30u);
  std::vector<Identifier> pre{std::string("alpha"), std::uint64_t{0}, std::string("x-y"), std::uint64_t{7}};
  EXPECT_EQ(v.pre, pre);
  EXPECT_EQ(v.build, "build.007.Z-z");

  auto big = must_parse("18446744073709551615.0.0-18446744073709551615");
  EXPECT_EQ(big.major, 18446744073709551615u);
  EXPECT_EQ(big.pre, std::vector<Identifier>{std::uint64_t{18446744073709551615u}});

  // An identifier with a letter is text even when it starts with zeros.
  EXPECT_EQ(must_parse("1.0.0-0a").pre, std::vector<Identifier>{std::string("0a")});
  EXPECT_EQ(must_parse("1.0.0-00-").pre, std::vector<Identifier>{std::string("00-")});
}

TEST(SemverParse, RoundTrip) {
  for (std::string_view text : {"0.0.0", "1.2.3-rc.1", "1.2.3+001", "1.2.3-0.a.-+-.b", "1.0.0-x.7.z.92+exp.sha.5114f85",
                                "99999999999999999.1.0", "1.2.3+a-b-.--"}) {
    EXPECT_EQ(to_string(must_parse(text)), text);
  }
}

struct BadCase {
  std::string_view text;
  std::string_view error;
};

TEST(SemverParse, RejectsWithDescription) {
  const BadCase cases[] = {
      {"", "empty string, expected a semantic version"},
      {"1.1", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.1.", "unexpected end of input while parsing patch version number"},
      {"v1.2.0", "unexpected character 'v' while parsing major version number"},
      {"V1.2.0", "unexpected character 'V' while parsing major version number"},
      {" 1.2.0", "unexpected character ' ' while parsing major version number"},
      {"1.2.0 ", "unexpected character ' ' after patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1-2.3", "unexpected character '-' after major version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds 18446744073709551615"},
      {"0.0.99999999999999999999", "value of patch version number exceeds 18446744073709551615"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-rc.00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-18446744073709551616", "value of pre-release identifier exceeds 18446744073709551615"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3-\xc3\xa9", "unexpected character '\\xc3' while parsing pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' after build metadata"},
      {"1.2.3+a b", "unexpected character ' ' after build metadata"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().text, c.error) << c.text;
  }
}

struct OrderCase {
  std::string_view lower;
  std::string_view higher;
};

TEST(SemverCompare, StrictlyOrderedPairs) {
  const OrderCase cases[] = {
      // The update check's pairs: the second is newer than the first.
      {"1.1.2", "1.1.2+build.7"},
      {"1.1.2", "1.1.3-beta.1"},
      {"1.1.2-rc.1", "1.1.2"},
      {"1.1.2+build.7", "1.1.2+build.007"},
      // Core numbers compare as numbers, not as texts.
      {"1.9.0", "1.10.0"},
      {"9.0.0", "10.0.0"},
      {"1.1.9", "1.1.10"},
      {"1.2.3", "2.0.0"},
      {"0.0.1", "18446744073709551615.0.0"},
      // Pre-release precedence, the chain from the versioning rules.
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-2", "1.0.0-10"},
      {"1.0.0-999", "1.0.0-a"},
      {"1.0.0-B", "1.0.0-a"},  // ASCII order: upper case first
      {"1.0.0-a", "1.0.0-aa"},
      // A pre-release outranks any build metadata of a lower pre-release.
      {"1.0.0-a+zzz", "1.0.0-b"},
      {"1.0.0-rc.1+build.9", "1.0.0"},
      // Build metadata as the last tie-break.
      {"1.0.0-rc.1", "1.0.0-rc.1+a"},
      {"1.0.0+1", "1.0.0+2"},
      {"1.0.0+9", "1.0.0+10"},
      {"1.0.0+0009", "1.0.0+10"},
      {"1.0.0+7", "1.0.0+07"},
      {"1.0.0+0", "1.0.0+00"},
      {"1.0.0+99999999999999999999998", "1.0.0+99999999999999999999999"},
      {"1.0.0+999", "1.0.0+a"},
      {"1.0.0+B", "1.0.0+a"},
      {"1.0.0+ab", "1.0.0+abc"},
      {"1.0.0+a", "1.0.0+a.0"},
      {"1.0.0+a.b", "1.0.0+a.b.c"},
      {"1.0.0+x.9", "1.0.0+x.10"},
      {"1.0.0+1-a", "1.0.0+1-b"},
  };
  for (const auto& c : cases) {
    auto lo = must_parse(c.lower);
    auto hi = must_parse(c.higher);
    EXPECT_EQ(compare(lo, hi), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(compare(hi, lo), std::strong_ordering::greater) << c.higher << " > " << c.lower;
  }
}

TEST(SemverCompare, EqualOnlyWhenIdentical) {
  for (std::string_view text : {"1.1.2", "1.1.2-rc.1", "1.1.2+build.7", "0.0.0-0+0", "1.0.0-a.1+b.01"}) {
    EXPECT_EQ(compare(must_parse(text), must_parse(text)), std::strong_ordering::equal) << text;
  }
  // Same value, different spelling of the build metadata: never equal.
  EXPECT_NE(compare(must_parse("1.1.2+build.7"), must_parse("1.1.2+build.07")), std::strong_ordering::equal);
}

TEST(SemverCompare, SortsAsAChain) {
  std::vector<std::string_view> texts{"1.0.0+b", "1.0.0",       "1.0.0-rc.1",  "0.9.9",
                                      "1.0.0+a", "1.0.0-alpha", "1.0.0-rc.1+x"};
  std::vector<Version> versions;
  for (auto t : texts) versions.push_back(must_parse(t));
  std::sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) { return compare(a, b) < 0; });
  std::vector<std::string> sorted;
  for (const auto& v : versions) sorted.push_back(to_string(v));
  EXPECT_EQ(sorted, (std::vector<std::string>{"0.9.9", "1.0.0-alpha", "1.0.0-rc.1", "1.0.0-rc.1+x", "1.0.0", "1.0.0+a",
                                              "1.0.0+b"}));
}

}  // namespace
}  // namespace velmor::semver
