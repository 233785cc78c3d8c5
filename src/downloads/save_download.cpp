#include "src/downloads/save_download.hpp"

#include <cstdint>
#include <vector>

#include "lib/base64/base64.hpp"
#include "platform/files.hpp"
#include "src/downloads/file_name.hpp"

namespace velmor::downloads {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
    } else {
      out.append(bytes, at, length);
      at += length;
    }
  }
  return out;
}

Result<std::string> save_download(std::string_view name, std::string_view data, const SaveDownloadServices& services) {
  // 1. Decode first: a text that does not decode leaves no trace.
  auto bytes = base64::decode(data);
  if (!bytes) return std::unexpected(bytes.error());

  // 2. The file name; a NUL would end the name early in the system's calls.
  const std::string name_to_use = safe_name(name);
  if (name_to_use.find('\0') != std::string::npos) return fail("strings passed to WinAPI cannot contain NULs");

  // 3. and 4. Pick a free candidate and create it only if it is still absent;
  //           one that another writer took in between is passed over.
  auto folder = download_folder(services.folders);
  if (!folder) return std::unexpected(folder.error());
  const DownloadCandidates candidates(std::move(*folder), name_to_use);
  std::size_t next = 0;
  for (;;) {
    const auto free = candidates.first_free(next);
    if (!free) return fail(no_free_name_error(candidates));
    const std::filesystem::path path = *candidates.at(*free);
    auto created = platform::create_new_file(path, *bytes);
    if (!created) return std::unexpected(created.error());
    if (*created == platform::CreateOutcome::AlreadyExists) {
      next = *free + 1;
      continue;
    }
    // 5. Reveal; its outcome does not change the answer.
    if (services.reveal) services.reveal(path);
    // 6. The path as text.
    return path_text(path);
  }
}

}  // namespace velmor::downloads
