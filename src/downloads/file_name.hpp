#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"
#include "platform/file_name_room.hpp"

namespace velmor::downloads {

// The name both download roads fall back to.
inline constexpr std::string_view default_file_name = "velmor-download";

// The last component of `name`, read as a Windows path on every platform: "/"
// and "\" both separate; empty and "." components are passed over; a drive
// ("C:"), a share ("\\server\share"), a "\\?\" or "\\.\" prefix and a root are
// no components. Absent when nothing remains or the last component is "..".
std::optional<std::string_view> last_component(std::string_view name);

// Makes one component a plain file name on every platform the shell targets
// (the rule of both download roads): each character Windows refuses in a
// name (the controls U+0000 to U+001F, "<>:\"/\\|?*"), each character that
// shows other than it is or not at all (U+007F, the C1 controls U+0080 to
// U+009F, the format characters of category Cf, U+2028, U+2029 and the
// noncharacters) becomes "_"; leading spaces and trailing dots and
// spaces go (Windows drops the trailing ones by itself); a reserved Windows
// device name (CON, NUL, COM1, LPT1.txt, ...) is prefixed with "_"; the
// default name stands in when nothing is left. Anything else, ill-formed
// UTF-8 included, is kept byte for byte.
std::string plain_file_name(std::string_view component);

// `stem`, `number` (" (2)", or empty for the name itself) and `suffix` (the
// extension with its dot, or empty) as one file name that fits `room`: the
// stem is cut at a character boundary so that the number and the extension
// stay; an extension too long to leave any of the stem is cut with it.
std::string fitted_file_name(std::string_view stem, std::string_view number, std::string_view suffix,
                             platform::NameRoom room);

// The file name `save_download` saves under: the last component of the
// page's name without its leading dots and spaces (no hidden file, as browsers save
// none), or the default name when nothing is left. Never empty, beginning
// with "." or holding a separator; it may hold a NUL, which the command
// refuses.
std::string safe_name(std::string_view name);

// The name a webview download is saved under: the last segment of the
// address's path, still percent-encoded, without its leading dots and spaces; the
// default name when the path is opaque, empty, or ends in "/", or when only
// dots remain.
std::string address_file_name(const url::Url& address);

}  // namespace velmor::downloads
