/*
 * Unpacks an in-memory zip archive into a folder and then locates the installer among the unpacked
 * files. extract_zip opens the bytes read-only with consistency checks. For each entry it refuses
 * Unix symbolic links and any name that is absolute, holds a colon or NUL, or has a ".." segment.
 * It then creates the needed folders and writes the file with a create-new call, so an entry
 * repeated under one path fails. A running total over all entries caps the unpacked size.
 * find_installer looks only at the folder's top level.
 */
#include "components/updater/zip_extract.hpp"

#include <zip.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "components/updater/path_error.hpp"
#include "lib/core/try.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"

namespace velmor::updater {

namespace {

struct ZipDeleter {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The entry's path below the folder, or an error for a name that could leave it.
Result<std::filesystem::path> safe_entry_path(std::string_view name) {
  if (name.empty()) return fail("zip entry with an empty name");
  if (name.front() == '/' || name.front() == '\\' || name.find(':') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return fail(fmt::format("zip entry `{}` has an absolute path", name));
  }
  std::filesystem::path out;
  std::size_t start = 0;
  // `<=` lets the text after the last separator be processed too; a trailing separator yields an
  // empty final part that is skipped. "a/./b/" gives a/b.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    // Any ".." segment is refused, even one like "a/../b" that would stay inside the folder.
    if (part == "..") return fail(fmt::format("zip entry `{}` leads outside the update folder", name));
    if (!part.empty() && part != ".") out /= platform::path_from_utf8(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<void> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  // The source borrows the archive's bytes without freeing them, so no copy of the download is
  // made.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  std::unique_ptr<zip_t, ZipDeleter> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!zip) {
    // The archive did not take the source when opening failed, so it is freed here; after a
    // successful open, zip_discard releases it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (!raw_name) return fail(zip_strerror(zip.get()));
    const std::string_view name(raw_name);

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
      // The upper 16 bits hold the Unix st_mode; the file-type mask 0170000 equal to 0120000 marks
      // a symbolic link.
      const std::uint32_t type = (attributes >> 16) & 0170000u;
      if (type == 0120000u) return fail(fmt::format("zip entry `{}` is a link", name));
    }
    VELMOR_TRY(relative, safe_entry_path(name));
    const std::filesystem::path target = folder / relative;
    // A name ending in a separator is a folder entry and has no data to read.
    if (name.back() == '/' || name.back() == '\\') {
      if (auto made = platform::create_folders(target); !made) return fail(path_error(made.error().text, target));
      continue;
    }
    // Parent folders are made here as well, since an archive may list a file without its folder
    // entry.
    if (relative.has_parent_path()) {
      const std::filesystem::path parent = folder / relative.parent_path();
      if (auto made = platform::create_folders(parent); !made) return fail(path_error(made.error().text, parent));
    }

    std::unique_ptr<zip_file_t, ZipFileDeleter> file(zip_fopen_index(zip.get(), index, 0));
    if (!file) return fail(zip_strerror(zip.get()));
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    while (true) {
      const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
      if (got < 0) return fail(zip_file_strerror(file.get()));
      if (got == 0) break;
      // The total counts unpacked bytes across every entry and is checked per 64 KiB chunk, so an
      // oversized entry stops before it is fully read.
      total += static_cast<std::uint64_t>(got);
      if (total > max_extracted_bytes) return fail("zip archive expands beyond the size limit");
      data.insert(data.end(), chunk, chunk + got);
    }
    // A path already present means the same name came twice, possibly with different separators.
    VELMOR_TRY(written, platform::create_new_file(target, data));
    if (written == platform::CreateOutcome::AlreadyExists) {
      return fail(fmt::format("zip entry `{}` is listed twice", name));
    }
  }
  return {};
}

Result<std::pair<std::filesystem::path, InstallerType>> find_installer(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(path_error(ec, folder));
  // An error from a step is checked after the loop instead of being treated as an empty folder.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string ext = platform::utf8_of_path(it->path().extension());
    // The first match in the system's listing order wins when several installers are present.
    if (ext == ".exe") return std::pair{it->path(), InstallerType::Nsis};
    if (ext == ".msi") return std::pair{it->path(), InstallerType::Msi};
  }
  if (ec) return fail(path_error(ec, folder));
  return fail("binary for the current target not found in the archive");
}

}  // namespace velmor::updater
