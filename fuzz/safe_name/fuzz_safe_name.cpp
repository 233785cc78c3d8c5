// Whatever name a page or an address proposes, the file lands directly in
// the chosen folder: one plain component, never ".", "..", empty, with no
// separator, colon or NUL, on Windows or here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "src/downloads/download_path.hpp"
#include "src/downloads/file_name.hpp"

namespace {

void check_plain(std::string_view file_name) {
  if (file_name.empty() || file_name == "." || file_name == "..") std::abort();
  if (file_name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  const std::string safe = velmor::downloads::safe_name(name);
  if (safe.empty() || safe == "." || safe == ".." || safe.find_first_of("/\\") != std::string::npos) std::abort();
  check_plain(velmor::downloads::plain_file_name(safe));

  // The folder does not exist, so no candidate is taken and nothing is read.
  const std::filesystem::path folder = "/nonexistent-velmor-fuzz/Downloads";
  const velmor::downloads::DownloadCandidates candidates(folder, name);
  for (const std::size_t index : {std::size_t{0}, std::size_t{1}, std::size_t{998}}) {
    const auto path = candidates.at(index);
    if (!path) continue;
    if (path->parent_path() != folder) std::abort();
    check_plain(path->filename().native());
  }
  return 0;
}
