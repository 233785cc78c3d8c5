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
// a colon (a drive or an alternate stream on Windows) and a NUL become "_",
// and a reserved Windows device name (CON, NUL, COM1, LPT1.txt, ...) is
// prefixed with "_". Anything else is kept byte for byte.
std::string plain_file_name(std::string_view component);

// The file name `save_download` saves under: the last component of the
// page's name, or the default name. Never empty, ".", ".." or holding a
// separator; it may hold a NUL, which the command refuses.
std::string safe_name(std::string_view name);

// The name a webview download is saved under: the last segment of the
// address's path, still percent-encoded, or the default name when the path is
// opaque, empty, or ends in "/".
std::string address_file_name(const url::Url& address);

}  // namespace velmor::downloads
