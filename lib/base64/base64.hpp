#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::base64 {

// RFC 4648 base64 (https://www.rfc-editor.org/rfc/rfc4648#section-4).

// Standard alphabet with padding, strict: the error text is what a page or the
// updater reports, so it is part of the interface.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace velmor::base64
