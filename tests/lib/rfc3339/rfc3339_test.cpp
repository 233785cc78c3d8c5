#include "lib/rfc3339/rfc3339.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velmor::rfc3339 {
namespace {

struct Accepted {
  std::string text;
  DateTime expected;
};

class AcceptedDates : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedDates, ReadsFields) {
  const auto& c = GetParam();
  auto parsed = parse(c.text);
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(*parsed, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, AcceptedDates,
    testing::Values(Accepted{"2024-05-01T10:00:00Z", {2024, 5, 1, 10, 0, 0, 0, 0}},
                    Accepted{"2024-05-01 10:00:00+02:00", {2024, 5, 1, 10, 0, 0, 0, 120}},
                    Accepted{"2024-05-01x10:00:00.123456789123z", {2024, 5, 1, 10, 0, 0, 123456789, 0}},
                    Accepted{"2024-05-01T10:00:00.5-05:30", {2024, 5, 1, 10, 0, 0, 500000000, -330}},
                    Accepted{"2024-02-29T00:00:00Z", {2024, 2, 29, 0, 0, 0, 0, 0}},
                    Accepted{"2000-02-29T23:59:59+23:59", {2000, 2, 29, 23, 59, 59, 0, 1439}},
                    Accepted{"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}},
                    // Leap seconds: 23:59:60 UTC on the last day of a month, read as the last nanosecond.
                    Accepted{"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 59, 999999999, 0}},
                    Accepted{"2015-06-30T23:59:60.25Z", {2015, 6, 30, 23, 59, 59, 999999999, 0}},
                    Accepted{"2017-01-01T00:59:60+01:00", {2017, 1, 1, 0, 59, 59, 999999999, 60}},
                    Accepted{"2016-12-31T18:59:60-05:00", {2016, 12, 31, 18, 59, 59, 999999999, -300}},
                    Accepted{"2024-02-29T23:59:60Z", {2024, 2, 29, 23, 59, 59, 999999999, 0}}));

class RefusedDates : public testing::TestWithParam<std::string> {};

TEST_P(RefusedDates, GiveAnError) {
  auto parsed = parse(GetParam());
  EXPECT_FALSE(parsed) << "accepted: " << GetParam();
  if (!parsed) {
    EXPECT_FALSE(parsed.error().text.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, RefusedDates,
    testing::Values("2024-02-30T10:00:00Z", "2023-02-29T10:00:00Z", "1900-02-29T10:00:00Z", "2024-04-31T10:00:00Z",
                    "2024-05-01T10:00:00", "2024-05-01T24:00:00Z", "2024-05-01T10:60:00Z", "2024-05-01T10:00:61Z",
                    "2024-13-01T10:00:00Z", "2024-00-01T10:00:00Z", "2024-05-00T10:00:00Z", "2024-05-01T10:00Z",
                    "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00+05:60",
                    "2024-05-01T10:00:00+0500", "2024-05-01T10:00:00Z ", "2024-05-01T10:00:00ZZ", "24-05-01T10:00:00Z",
                    "2024/05/01T10:00:00Z", "2024-05-01", "", "2024-05-01T1a:00:00Z", "2024-05-01T10:00:00UTC",
                    // A second 60 anywhere but at the end of a UTC month.
                    "2016-12-30T23:59:60Z", "2016-12-31T22:59:60Z", "2016-12-31T23:59:60+01:00",
                    "2016-12-31T23:58:60Z"));

TEST(UnixSeconds, MovesToUtc) {
  auto a = parse("1970-01-01T00:00:00Z");
  auto b = parse("1970-01-01T02:00:00+02:00");
  auto c = parse("2024-05-01T10:00:00Z");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(unix_seconds(*a), 0);
  EXPECT_EQ(unix_seconds(*b), 0);
  EXPECT_EQ(unix_seconds(*c), 1714557600);
}

}  // namespace
}  // namespace velmor::rfc3339
