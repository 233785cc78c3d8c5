#pragma once

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmor::test_support {

// A name written in a test is UTF-8; on Windows a path made from a plain
// std::string would take it in the narrow code page instead.
inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
// Removes the folder `verbatim` (a \\?\ name) and all in it, read-only
// entries too. std::filesystem's removal goes through the C runtime, which
// refuses paths of MAX_PATH or more even with the prefix.
inline void remove_tree(const std::wstring& verbatim) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((verbatim + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = verbatim + L"\\" + name;
      ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (folder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        remove_tree(child);
      } else if (folder) {
        ::RemoveDirectoryW(child.c_str());
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(verbatim.c_str());
}
#endif

// A fresh folder below the system's temporary folder, removed with everything
// in it when the test ends.
class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("velmor-test-" + std::to_string(random()) + std::to_string(random()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempFolder() {
    // A test may have taken the owner's rights away; removal needs them back.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
#ifdef _WIN32
    remove_tree(L"\\\\?\\" + std::filesystem::absolute(path_, ignored).native());
#else
    std::filesystem::remove_all(path_, ignored);
#endif
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(std::string_view name, std::string_view content) const {
    std::ofstream(path_ / utf8_path(name), std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

// A symbolic link at `link` to `target`. GCC's library makes none on Windows,
// so there the system's call makes it; false when the system refuses this
// process (a Windows account without the right, no developer mode; wine).
inline bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                         bool to_folder = false) {
#ifdef _WIN32
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // Wine answers the call with success and makes nothing: the link must be seen.
  return ::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) != 0 &&
         ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  if (to_folder) {
    std::filesystem::create_directory_symlink(target, link);
  } else {
    std::filesystem::create_symlink(target, link);
  }
  return true;
#endif
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in `folder`, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out.push_back(utf8_text(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace velmor::test_support
