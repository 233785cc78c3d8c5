/*
 * Forwards to the core utf8::next, which reads from s at byte index i and may move i.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/core/utf8.hpp"

namespace velmor::urlpattern {

inline std::uint32_t decode_utf8(std::string_view s, std::size_t& i) { return utf8::next(s, i); }

}  // namespace velmor::urlpattern
