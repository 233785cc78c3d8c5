#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "lib/core/error.hpp"

namespace velmor::z85 {

// Z85 (ZeroMQ RFC 32, https://rfc.zeromq.org/spec/32/) for inputs whose
// length is a multiple of 4. Its alphabet has no quote or backslash.
Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace velmor::z85
