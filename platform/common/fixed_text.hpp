#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Text built into a fixed buffer without allocating, for reports written when
// the heap or the stack has just failed. Whatever does not fit is dropped.
namespace velmor::platform::fixed_text {

inline void append(char* out, std::size_t& len, std::size_t cap, std::string_view text) {
  for (char c : text) {
    if (len < cap) out[len++] = c;
  }
}

inline void append_number(char* out, std::size_t& len, std::size_t cap, std::uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0 && len < cap) out[len++] = digits[--n];
}

}  // namespace velmor::platform::fixed_text
