#pragma once

// What the webview saves instead of showing, and when a download it reports
// as completed came short.

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::framework::gtk {

// What the product's webview saves instead of showing: a response it cannot
// display (`shown` false), unless it is an error or carries no content.
// `status` is 0 where no HTTP status came (a file, a data: address).
bool downloads_instead(bool shown, unsigned status);

// The webview reports a body cut off before its announced length as
// completed; it is an interrupted download, as in the product's engine. An
// encoded body's announced length is not that of the bytes written. An
// `announced` of 0 or the largest value says no length was announced.
bool cut_short(std::uint64_t announced, std::optional<std::string_view> encoding, std::uint64_t received);

}  // namespace velmor::framework::gtk
