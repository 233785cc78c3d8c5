#pragma once

#include <cstdint>
#include <string_view>

#include "lib/core/error.hpp"

namespace velmor::rfc3339 {

// RFC 3339 date-time (https://www.rfc-editor.org/rfc/rfc3339#section-5.6).

// A date and time as written, with its UTC offset. A leap second (23:59:60 UTC on
// the last day of a month) is held as 23:59:59.999999999 of the same day.
struct DateTime {
  int year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// YYYY-MM-DD, any one separator byte, hh:mm:ss, optional fraction (first nine
// digits kept), then Z/z or +hh:mm/-hh:mm. Nothing may follow.
Result<DateTime> parse(std::string_view text);

// Seconds since 1970-01-01T00:00:00Z (the nanoseconds are not included).
std::int64_t unix_seconds(const DateTime& value);

}  // namespace velmor::rfc3339
