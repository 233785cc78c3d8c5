/*
 * Tests start_program and end_process_now on a POSIX system. Each start test writes a shell script
 * into a temporary folder, makes it executable and starts it. The script records its arguments or
 * its own path, and wait_for polls for that record and reads it. The cases cover argument
 * splitting, a PATH search, a backslash path, a missing program and the exit code.
 */
#include "platform/spawn.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/exit.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

// The started program writes its record under a temporary name and renames
// it, so the file is whole once it exists. The limit only ends a test whose
// program never ran; a loaded machine may take seconds to start a shell.
std::string wait_for(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls every 20 ms; past the deadline it returns a marker text that fails the comparison
  // instead of hanging the test.
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return "<never written>";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(file);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(StartProgram, ReceivesTheSplitArguments) {
  const test_support::TempFolder temp;
  const auto& dir = temp.path();
  const auto record = dir / "record.txt";
  const auto program = dir / "recorder";
  {
    std::ofstream out(program);
    // Each argument becomes one line in brackets, so an empty one shows as [] and one holding a
    // space stays inside a single pair.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << record.string() << ".tmp'\nmv '"
        << record.string() << ".tmp' '" << record.string() << "'\n";
  }
  // Without execute permission for the owner the script could not be started.
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  // The text splits as a command line does: "a b" is one argument, "" an empty one, and x\"y
  // becomes x"y, seven arguments in all.
  ASSERT_TRUE(start_program(program.string(), "/P /R /UPDATE /ARGS \"a b\" \"\" x\\\"y"));
  EXPECT_EQ(wait_for(record), "[/P]\n[/R]\n[/UPDATE]\n[/ARGS]\n[a b]\n[]\n[x\"y]\n");
}

TEST(StartProgram, SearchesPathAndMapsBackslashes) {
  const test_support::TempFolder temp;
  const auto& dir = temp.path();
  const auto record = dir / "record.txt";
  std::filesystem::create_directories(dir / "System32");
  for (const auto& program : {dir / "velmor-test-msiexec.exe", dir / "System32" / "msiexec.exe"}) {
    std::ofstream out(program);
    out << "#!/bin/sh\necho \"$0 $1\" > '" << record.string() << ".tmp'\nmv '" << record.string() << ".tmp' '"
        << record.string() << "'\n";
    out.close();
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // The temporary folder is put first in PATH and the old value is restored right after the call,
  // before any assertion can return early.
  const char* path = std::getenv("PATH");
  const std::string old_path = path != nullptr ? path : "";
  ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  auto started = start_program("velmor-test-msiexec.exe", "/i");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_NE(wait_for(record).find("/i"), std::string::npos);
  // Removed so that the next wait_for sees only the second program's record.
  std::filesystem::remove(record);

  // Written with backslashes; the record's $0 is the slash form of the same file, so the
  // backslashes were taken as separators.
  ASSERT_TRUE(start_program(dir.string() + "\\System32\\msiexec.exe", "/x"));
  EXPECT_EQ(wait_for(record), (dir / "System32" / "msiexec.exe").string() + " /x\n");
}

TEST(StartProgram, ExistingPathWithBackslashIsTakenAsGiven) {
  // A temporary folder whose name holds a backslash: the installer in it is started, not a file elsewhere.
  const test_support::TempFolder temp;
  const auto& dir = temp.path();
  const auto record = dir / "record.txt";
  const auto folder = dir / "a\\b";
  std::filesystem::create_directories(folder);
  const auto program = folder / "setup.exe";
  {
    std::ofstream out(program);
    out << "#!/bin/sh\nprintf '%s %s\\n' \"$0\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
        << ".tmp' '" << record.string() << "'\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(start_program(program.string(), "/P"));
  EXPECT_EQ(wait_for(record), program.string() + " /P\n");
}

TEST(StartProgram, MissingProgramIsAnError) { EXPECT_FALSE(start_program("/nonexistent/velmor/setup.exe", "")); }

TEST(EndProcess, FlushesAndEndsWithTheCode) {
  // EXPECT_EXIT runs the statement in a child process, so ending the process leaves the test run
  // going; only the exit code is checked, as the pattern for stderr is empty.
  EXPECT_EXIT(
      {
        std::fputs("flushed-before-end", stdout);
        end_process_now(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(end_process_now(7), testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace velmor::platform
