#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace velmor::downloads {

// The name both download roads fall back to.
inline constexpr std::string_view default_file_name = "velmor-download";

// The last component of `name`, read as a Windows path on every platform: "/"
// and "\" both separate; empty and "." components are passed over; a drive
// ("C:"), a share ("\\server\share"), a "\\?\" or "\\.\" prefix and a root are
// no components. Absent when nothing remains or the last component is "..".
std::optional<std::string_view> last_component(std::string_view name);

// Makes one component a plain file name on every platform the shell targets:
// a colon (a drive or an alternate stream on Windows), a control character
// (U+0000 to U+001F, U+007F) and a bidirectional control (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069), which would make a file
// manager show the name other than it is, each become "_"; a reserved Windows
// device name (CON, NUL, COM1, LPT1.txt, ...) is prefixed with "_". Anything
// else is kept byte for byte.
std::string plain_file_name(std::string_view component);

// The file name `save_download` saves under: the last component of the
// page's name without its leading dots (no hidden file, as browsers save
// none), or the default name when nothing is left. Never empty, beginning
// with "." or holding a separator; it may hold a NUL, which the command
// refuses.
std::string safe_name(std::string_view name);

// The name a webview download is saved under: the last segment of the
// address's path, still percent-encoded, without its leading dots; the
// default name when the path is opaque, empty, or ends in "/", or when only
// dots remain.
std::string address_file_name(const url::Url& address);

}  // namespace velmor::downloads
