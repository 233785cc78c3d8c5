#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmor::platform {

// Fills `out` from the OS's cryptographic random source. It does not fail: a
// process that cannot read the source ends with the fatal-error report.
void random_bytes(std::span<std::byte> out);

inline std::uint64_t random_u64() {
  std::uint64_t value = 0;
  random_bytes(std::as_writable_bytes(std::span(&value, 1)));
  return value;
}

}  // namespace velmor::platform
