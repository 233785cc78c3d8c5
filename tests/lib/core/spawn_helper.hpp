#pragma once

// Runs a test probe program and collects its exit status and both streams.

#ifdef _WIN32
#include "tests/support/windows_child.hpp"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace velmor::testing_support {

struct ProbeRun {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
    std::fclose(f);
  }
  return text;
}

#ifdef _WIN32
// Windows has no signals: a crash ends the process with its exception code
// (0xC0000000 and up), which counts as not having exited.
inline ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args, bool close_stderr = false) {
  std::vector<std::wstring> arguments;
  for (const auto& a : args) arguments.push_back(test_support::utf8_path(a).native());
  const auto child = test_support::run_child(test_support::utf8_path(program), arguments, close_stderr);
  ProbeRun run;
  run.exited = child.exit_code < 0xC0000000U;
  run.exit_code = static_cast<int>(child.exit_code);
  run.out = child.out;
  run.err = child.err;
  return run;
}
#else
// With `close_stderr` the probe starts without a standard-error stream, as a
// GUI program started from the desktop does.
inline ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args, bool close_stderr = false) {
  const test_support::TempFolder temp;
  const std::string out = (temp.path() / "out").string(), err = (temp.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (close_stderr)
    posix_spawn_file_actions_addclose(&actions, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ProbeRun run;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  run.exited = WIFEXITED(status);
  if (run.exited) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}
#endif

}  // namespace velmor::testing_support
