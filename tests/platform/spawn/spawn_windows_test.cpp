// The shell's "open" on Windows: the test program is started again through it,
// with a child mode as its first parameter, and records what it received.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

// Writes the arguments after the mode, one per line in brackets, to the file
// named first; by a rename, so that the file appears whole.
const bool child_mode = [] {
  const auto arguments = process_arguments();
  if (arguments.size() < 3 || arguments[1] != "--velmor-record") return false;
  std::string text;
  for (std::size_t i = 3; i < arguments.size(); ++i) text += "[" + arguments[i] + "]\n";
  const fs::path record = path_from_utf8(arguments[2]);
  const fs::path partial = path_from_utf8(arguments[2] + ".partial");
  test_support::write_file(partial, text);
  ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  end_process_now(0);
}();

// The started program runs on its own; its record is awaited without a time
// limit of the test's own (ctest's time-out ends a test that never gets one).
std::string wait_for(const fs::path& file) {
  while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read_file(file);
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

TEST(StartProgram, ReceivesTheParametersAsTheProgramSplitsThem) {
  TempFolder dir;
  const fs::path record = dir.path() / "r\xC3\xA9" "cord.txt";
  const std::string parameters = "--velmor-record " + quoted(utf8_of_path(record)) +
                                 " /P /R /UPDATE /ARGS \"a b\" \"\" x\\\"y \xC3\xBCn\xC3\xAF";
  ASSERT_TRUE(start_program(utf8_of_path(executable_path().value()), parameters));
  EXPECT_EQ(wait_for(record), "[/P]\n[/R]\n[/UPDATE]\n[/ARGS]\n[a b]\n[]\n[x\"y]\n[\xC3\xBCn\xC3\xAF]\n");
  // What split_windows_arguments gives for the same text.
  const auto split = split_windows_arguments(parameters);
  ASSERT_EQ(split.size(), 10U);
  EXPECT_EQ(split[6], "a b");
  EXPECT_EQ(split[8], "x\"y");
}

TEST(StartProgram, RefusesWhatCannotCrossIntoTheSystem) {
  const auto with_nul = start_program(std::string("a\0b.exe", 7), "");
  ASSERT_FALSE(with_nul.has_value());
  EXPECT_EQ(with_nul.error().text, "strings passed to WinAPI cannot contain NULs");
  const auto nul_parameter = start_program("cmd.exe", std::string("/c\0x", 4));
  ASSERT_FALSE(nul_parameter.has_value());
  EXPECT_EQ(nul_parameter.error().text, "strings passed to WinAPI cannot contain NULs");
}

TEST(StartProgram, MissingProgramIsTheSystemsError) {
  TempFolder dir;
  const auto started = start_program(utf8_of_path(dir.path() / "no-such-installer.exe"), "/S");
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().text.ends_with("(os error 2)")) << started.error().text;
}

}  // namespace
}  // namespace velmor::platform
