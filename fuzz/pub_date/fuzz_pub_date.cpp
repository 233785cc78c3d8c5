/*
 * Fuzzes the timestamp reader: it must not crash, and each accepted text must hold fields within
 * calendar and offset bounds. Converting an accepted value to Unix seconds must not fault.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/rfc3339/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = velmor::rfc3339::parse(text);
  if (!parsed) return 0;
  const auto& v = *parsed;
  // What the reader accepts is always a real calendar moment.
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.hour > 23 || v.minute > 59 || v.second > 59 ||
      v.nanosecond > 999'999'999 || v.offset_minutes < -1439 || v.offset_minutes > 1439) {
    std::abort();
  }
  (void)velmor::rfc3339::unix_seconds(v);
  return 0;
}
