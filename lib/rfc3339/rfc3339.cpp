/*
 * Parses an RFC 3339 date-time into a DateTime and converts a DateTime to Unix seconds. parse
 * walks the text once with Reader, taking fixed-width digit fields and separators in order. It
 * checks date and time ranges only after the whole syntax is read, so a syntax error is reported
 * before a range error. days_from_civil and civil_from_days convert between proleptic Gregorian
 * dates and day counts from 1970-01-01. unix_seconds builds on the first, and parse's leap-second
 * check uses both.
 */
#include "lib/rfc3339/rfc3339.hpp"

#include <fmt/format.h>

#include "lib/core/ascii.hpp"
#include "lib/core/try.hpp"

namespace velmor::rfc3339 {
namespace {

// Example: 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is one.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, since it indexes lengths; parse checks the month before calling.
int days_in_month(int year, int month) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return lengths[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, so the leap day falls at the end of the counted year. Example,
  // 1970-01-01: y becomes 1969, era 4, yoe 369, mp 10, doy 306, doe 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  // Floored division, so years before 0 land in negative eras of 400 years, each 146097 days long.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

CivilDate civil_from_days(std::int64_t z) {
  // Inverse of days_from_civil: 0 gives back 1970-01-01, and a negative count is floored into its
  // era the same way.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  // Reads exactly count digits. At most four are asked for, so value cannot overflow.
  Result<int> digits(std::size_t count, std::string_view what) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (at_end()) return fail(fmt::format("premature end of input: expected {}", what));
      if (!is_ascii_digit(text_[pos_])) return fail(fmt::format("invalid {} at byte {}", what, pos_));
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    return value;
  }

  Result<void> literal(char expected, std::string_view after) {
    if (at_end()) return fail(fmt::format("premature end of input: expected '{}' after the {}", expected, after));
    if (text_[pos_] != expected)
      return fail(fmt::format("expected '{}' after the {} at byte {}", expected, after, pos_));
    ++pos_;
    return {};
  }

  void skip() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::int64_t unix_seconds(const DateTime& v) {
  const std::int64_t days = days_from_civil(v.year, v.month, v.day);
  // The offset is local time minus UTC, so it is subtracted: 1970-01-01T01:00:00+01:00 gives 3600
  // - 3600 = 0. nanosecond is not used.
  return days * 86400 + v.hour * 3600 + v.minute * 60 + v.second - static_cast<std::int64_t>(v.offset_minutes) * 60;
}

Result<DateTime> parse(std::string_view text) {
  Reader r(text);
  DateTime out;

  VELMOR_TRY(year, r.digits(4, "year"));
  VELMOR_TRY_VOID(r.literal('-', "year"));
  VELMOR_TRY(month, r.digits(2, "month"));
  VELMOR_TRY_VOID(r.literal('-', "month"));
  VELMOR_TRY(day, r.digits(2, "day"));
  // Any byte separates the date from the time ("T", "t", a blank, ...).
  if (r.at_end()) return fail("premature end of input: expected the date-time separator");
  r.skip();
  VELMOR_TRY(hour, r.digits(2, "hour"));
  VELMOR_TRY_VOID(r.literal(':', "hour"));
  VELMOR_TRY(minute, r.digits(2, "minute"));
  VELMOR_TRY_VOID(r.literal(':', "minute"));
  VELMOR_TRY(second, r.digits(2, "second"));

  std::uint32_t nanosecond = 0;
  if (!r.at_end() && r.peek() == '.') {
    r.skip();
    std::size_t count = 0;
    while (!r.at_end() && is_ascii_digit(r.peek())) {
      // Digits beyond the ninth are below a nanosecond: read, then dropped.
      if (count < 9) nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(r.peek() - '0');
      ++count;
      r.skip();
    }
    // A point with no digit after it, as in "12:00:00.Z", fails.
    if (count == 0) return fail(fmt::format("expected a digit after '.' at byte {}", r.pos()));
    // Fewer than nine digits are scaled up: ".5" reads 5, is multiplied by ten eight times and
    // gives 500000000.
    for (std::size_t i = count; i < 9; ++i) nanosecond *= 10;
  }

  int offset = 0;
  if (r.at_end()) return fail("premature end of input: expected a UTC offset ('Z' or +hh:mm)");
  const char sign = r.peek();
  if (sign == 'Z' || sign == 'z') {
    r.skip();
  } else if (sign == '+' || sign == '-') {
    r.skip();
    VELMOR_TRY(off_hour, r.digits(2, "offset hour"));
    VELMOR_TRY_VOID(r.literal(':', "offset hour"));
    VELMOR_TRY(off_minute, r.digits(2, "offset minute"));
    // The offset fields are range-checked at once; the date and time fields wait until the end of
    // the text is confirmed.
    if (off_hour > 23) return fail("offset hour out of range (00 to 23)");
    if (off_minute > 59) return fail("offset minute out of range (00 to 59)");
    offset = off_hour * 60 + off_minute;
    if (sign == '-') offset = -offset;
  } else {
    return fail(fmt::format("invalid UTC offset at byte {}: expected 'Z' or +hh:mm", r.pos()));
  }
  if (!r.at_end()) return fail(fmt::format("unexpected trailing characters at byte {}", r.pos()));

  // The month is checked before the day because days_in_month indexes its table by month. Example:
  // 2023-02-29 then fails the day check, since 2023 is no leap year.
  if (month < 1 || month > 12) return fail("month out of range (01 to 12)");
  if (day < 1 || day > days_in_month(year, month))
    return fail(fmt::format("day out of range for {:04}-{:02}", year, month));
  if (hour > 23) return fail("hour out of range (00 to 23)");
  if (minute > 59) return fail("minute out of range (00 to 59)");
  // 60 passes here and is held to the leap-second rule below.
  if (second > 60) return fail("second out of range (00 to 60)");

  out.year = year;
  out.month = month;
  out.day = day;
  out.hour = hour;
  out.minute = minute;
  out.second = second;
  out.nanosecond = nanosecond;
  out.offset_minutes = offset;

  if (second == 60) {
    // A leap second is only inserted at the end of a UTC month: 23:59:60Z.
    DateTime probe = out;
    probe.second = 59;
    // The probe is the same instant at second 59, placed in UTC. Floored division keeps the second
    // of the day in 0 to 86399 before 1970 as well.
    const std::int64_t utc = unix_seconds(probe);
    const std::int64_t utc_days = utc >= 0 ? utc / 86400 : (utc - 86399) / 86400;
    const std::int64_t utc_second_of_day = utc - utc_days * 86400;
    const CivilDate utc_date = civil_from_days(utc_days);
    const bool end_of_day = utc_second_of_day == 23 * 3600 + 59 * 60 + 59;
    const bool last_of_month = utc_date.day == days_in_month(static_cast<int>(utc_date.year), utc_date.month);
    // Example: 2017-01-01T08:59:60+09:00 probes as 2016-12-31T23:59:59 UTC and passes;
    // 2016-12-30T23:59:60Z fails, as that is not the month's last day.
    if (!end_of_day || !last_of_month) return fail("leap second not at 23:59:60 UTC on the last day of a month");
    // An accepted leap second is stored as the last nanosecond of second 59 in the given offset,
    // and any fraction written after :60 is dropped.
    out.second = 59;
    out.nanosecond = 999'999'999;
  }
  return out;
}

}  // namespace velmor::rfc3339
