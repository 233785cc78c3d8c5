// The signature file and the public-key file parsers, and the whole check with
// both texts taken from the input (split at the first NUL byte).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "lib/base64/base64.hpp"
#include "lib/minisign/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velmor::minisign::parse_signature_file(text);
  (void)velmor::minisign::parse_public_key_file(text);
  (void)velmor::minisign::decode_outer_text(text);

  const std::size_t split = text.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view signature = text.substr(0, split);
  const std::string_view key = text.substr(split + 1);
  const std::span<const std::uint8_t> body(data, split);
  (void)velmor::minisign::check_installer_signature(
      body,
      velmor::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size())),
      velmor::base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())));
  return 0;
}
