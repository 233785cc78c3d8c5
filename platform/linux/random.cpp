#include "platform/random.hpp"

#include <sodium.h>

#include "lib/core/panic.hpp"

namespace velmor::platform {

void random_bytes(std::span<std::byte> out) {
  // libsodium wants sodium_init() before any other call; it fails only when
  // no random source can be opened.
  static const bool ready = sodium_init() >= 0;
  if (!ready) velmor::panic("failed to initialise the OS random source");
  // An empty span may have no data pointer, which libsodium must not get.
  if (out.empty()) return;
  randombytes_buf(out.data(), out.size());
}

}  // namespace velmor::platform
