#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* program_name = "test_platform_process";
constexpr const char* out_variable = "VELMOR_PROCESS_ARGS_OUT";

TEST(ExecutablePath, IsThisTestProgram) {
  auto path = velmor::platform::executable_path();
  ASSERT_TRUE(path.has_value()) << path.error().text;
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), program_name);
  EXPECT_TRUE(fs::is_regular_file(*path));
}

TEST(ProcessArguments, StartWithTheProgram) {
  auto arguments = velmor::platform::process_arguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(fs::path(arguments.front()).filename(), program_name);
}

// Started again as its own child by the test below: writes what it received
// and ends before any test runs.
const bool child_mode = [] {
  const char* out = std::getenv(out_variable);
  if (out == nullptr) return false;
  {
    std::ofstream file(out, std::ios::binary);
    for (const auto& argument : velmor::platform::process_arguments()) file << argument << '\n' << '\x1f';
  }
  std::_Exit(0);
}();

TEST(ProcessArguments, ArriveExactlyAsGiven) {
  auto self = velmor::platform::executable_path();
  ASSERT_TRUE(self.has_value());
  const velmor::test_support::TempFolder temp;
  const fs::path out = temp.path() / "arguments";
  std::vector<std::string> given = {self->string(), "two words", "", "ünïcödé", "--quoted=\"x\" \\y", "tab\there"};
  std::vector<char*> argv;
  for (auto& argument : given) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment_text;
  for (char** e = environ; *e; ++e) environment_text.emplace_back(*e);
  environment_text.push_back(std::string(out_variable) + "=" + out.string());
  std::vector<char*> envp;
  for (auto& entry : environment_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self->c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::ifstream file(out, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> received;
  for (std::size_t at = 0; at < all.size();) {
    auto end = all.find("\n\x1f", at);
    ASSERT_NE(end, std::string::npos);
    received.push_back(all.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(received, given);
}

}  // namespace
