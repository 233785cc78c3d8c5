#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "components/window_state/state_file.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::window_state {
namespace {

namespace fs = std::filesystem;
using velmor::test_support::TempFolder;
using velmor::test_support::write_file;

const std::string one_record = "{\"main\":[1280,840,312,97,0,0,false,true,true,false]}";

// Whitespace pads a valid table to exactly `size` bytes.
std::string padded_to(std::size_t size) { return "{}" + std::string(size - 2, ' '); }

struct Refused {
  std::string name;
  // Puts something at `path` that the reader must refuse without waiting on it.
  std::function<void(const fs::path& path, const fs::path& dir)> make;
};

class ReadFileRefuses : public ::testing::TestWithParam<Refused> {};

// Each of these would hang the start (a FIFO without a writer), read without
// end (a device), or is no file at all; every one counts as a corrupt file.
TEST_P(ReadFileRefuses, Fails) {
  TempFolder dir;
  const fs::path path = dir.path() / ".window-state.json";
  GetParam().make(path, dir.path());
  EXPECT_FALSE(read_state_file(path).has_value());
}

INSTANTIATE_TEST_SUITE_P(NotARegularFileOfSaneSize, ReadFileRefuses,
                         ::testing::Values(Refused{"Missing", [](const fs::path&, const fs::path&) {}},
                                           Refused{"Folder",
                                                   [](const fs::path& p, const fs::path&) { fs::create_directory(p); }},
                                           Refused{"OneByteOverTheLimit",
                                                   [](const fs::path& p, const fs::path&) {
                                                     write_file(p, padded_to(max_state_file_bytes + 1));
                                                   }}),
                         [](const auto& p) { return p.param.name; });

#ifndef _WIN32
// FIFOs and /dev are the Linux ways to hang or flood a reader.
INSTANTIATE_TEST_SUITE_P(
    SpecialFiles, ReadFileRefuses,
    ::testing::Values(
        Refused{"Fifo", [](const fs::path& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        Refused{"LinkToDevZero", [](const fs::path& p, const fs::path&) { fs::create_symlink("/dev/zero", p); }},
        Refused{"LinkToFifo",
                [](const fs::path& p, const fs::path& d) {
                  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
                  fs::create_symlink(d / "pipe", p);
                }}),
    [](const auto& p) { return p.param.name; });
#endif

TEST(ReadFile, ReadsARegularFileUpToTheLimit) {
  TempFolder dir;
  const fs::path path = dir.path() / ".window-state.json";
  write_file(path, padded_to(max_state_file_bytes));
  auto full = read_state_file(path);
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(full->empty());

  write_file(path, one_record);
  auto table = read_state_file(path);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("main").x, 312);
}

TEST(ReadFile, FollowsALinkToARegularFile) {
  TempFolder dir;
  write_file(dir.path() / "real.json", one_record);
  const fs::path link = dir.path() / ".window-state.json";
  if (!velmor::test_support::make_symlink(dir.path() / "real.json", link))
    GTEST_SKIP() << "this system makes no symbolic links here";
  auto table = read_state_file(link);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->at("main").width, 1280U);
}

}  // namespace
}  // namespace velmor::window_state
