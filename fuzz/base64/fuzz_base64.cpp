// The strict decoder never crashes, and whatever it accepts is exactly what
// the encoder writes for the decoded bytes (one text per content).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/base64/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = velmor::base64::decode(text);
  if (decoded) {
    if (velmor::base64::encode(*decoded) != text) std::abort();
  } else if (decoded.error().text.empty()) {
    std::abort();
  }
  // Every byte string round-trips through the encoder.
  const auto back = velmor::base64::decode(velmor::base64::encode({data, size}));
  if (!back || back->size() != size || !std::equal(back->begin(), back->end(), data)) std::abort();
  return 0;
}
