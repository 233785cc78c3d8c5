/*
 * A fresh folder under the system temporary folder, removed with all its contents when the object
 * is destroyed, plus helpers that write a file and read it back as raw bytes.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

namespace velmor::window_state::fakes {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two 32-bit random values, each printed as 8 hex digits, give a 16-digit suffix so that
    // parallel runs get different folders.
    path_ = std::filesystem::temp_directory_path() / fmt::format("velmor-window-state-{:08x}{:08x}", rd(), rd());
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) text.append(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace velmor::window_state::fakes
