#include "src/downloads/save_download.hpp"

#include <cstdint>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/core/try.hpp"
#include "src/downloads/file_name.hpp"

namespace velmor::downloads {
Result<std::string> save_download(std::string_view name, std::string_view data, const SaveDownloadServices& services) {
  // Decode first: a text that does not decode leaves no trace.
  VELMOR_TRY(bytes, base64::decode(data));

  // The file name; a NUL would end the name early in the system's calls.
  const std::string name_to_use = safe_name(name);
  if (name_to_use.find('\0') != std::string::npos) return fail("strings passed to WinAPI cannot contain NULs");

  // A new file under the first free name; one that another writer took in
  // between is passed over, so nothing is replaced.
  VELMOR_TRY(path, create_download_file(name_to_use, bytes, services.folders));
  // Reveal; its outcome does not change the answer.
  if (services.reveal) services.reveal(path);
  // The answer: the path as text.
  return path_text(path);
}

}  // namespace velmor::downloads
