#pragma once

// Runs a probe program (a test program's helper, or the test program itself
// in a child mode) and collects its exit status and both output streams.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.hpp"

#ifdef _WIN32
#include <windows.h>

#include <functional>
#include <string_view>
#include <thread>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace velmor::test_support {

inline volatile bool keep_growing = true;

// Grows the stack until it overflows; the volatile buffer keeps every frame.
inline int overflow_the_stack(int depth) {
  if (!keep_growing) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow_the_stack(depth + 1) + frame[0];
}

#ifdef _WIN32
// For a probe that crashes on purpose: the system's last filter ends the
// process with the exception's code, as Windows Error Reporting would, and
// starts no debugger. Wine otherwise starts winedbg from the crashed thread;
// after a stack overflow that start overflows again half-way, and the
// half-made process sometimes makes another program's CreateProcessW, started
// at that moment, fail with ERROR_INTERNAL_ERROR.
inline void end_crash_without_debugger() {
  ::SetUnhandledExceptionFilter([](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; });
}
#endif

struct ProbeRun {
  // Ended by itself: not by a signal, nor on Windows by an exception code
  // (0xC0000000 and up, which Windows gives a crash instead of a signal).
  bool exited = false;
  int exit_code = -1;
  int signal = 0;
  std::string out;
  std::string err;
};

struct ProbeOptions {
  // The probe starts without a standard-error stream, as a GUI program
  // started from the desktop does.
  bool close_stderr = false;
#ifndef _WIN32
  // "NAME=value" entries added to this process's environment for the probe.
  std::vector<std::string> environment;
#endif
};

#ifdef _WIN32
// One argument as the C runtime's start-up code of the child will split it
// again: the quoting rules of CommandLineToArgvW, written backwards.
inline std::wstring quoted_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos) return std::wstring(argument);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}
#endif

// A started probe; `wait` lets it end and gives what it did. Several can run
// side by side.
class Probe {
 public:
  // `program` is also the probe's argv[0]; `args` follow it. Texts are UTF-8.
  Probe(const std::string& program, const std::vector<std::string>& args, const ProbeOptions& options = {}) {
    start(program, args, options);
  }
  ~Probe() {
    if (!waited_) (void)wait();
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  ProbeRun wait() {
    waited_ = true;
#ifdef _WIN32
    if (err_reader_.joinable()) err_reader_.join();
    if (out_reader_.joinable()) out_reader_.join();
    if (!started_) {
      // What the system's start-up of the program wrote before it gave up.
      if (!run_.err.empty() || !run_.out.empty()) ADD_FAILURE() << "the failed start wrote:\n" << run_.err << run_.out;
      return std::move(run_);
    }
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.hProcess, &code);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
    run_.exited = code < 0xC0000000U;
    run_.exit_code = static_cast<int>(code);
#else
    if (pid_ <= 0) return std::move(run_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    run_.exited = WIFEXITED(status);
    if (run_.exited) run_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run_.signal = WTERMSIG(status);
    run_.out = read_file(temp_.path() / "out");
    run_.err = read_file(temp_.path() / "err");
#endif
    return std::move(run_);
  }

 private:
#ifdef _WIN32
  void start(const std::string& program, const std::vector<std::string>& args, const ProbeOptions& options) {
    const std::filesystem::path path = utf8_path(program);
    std::wstring command = quoted_argument(path.native());
    for (const auto& argument : args) command += L" " + quoted_argument(utf8_path(argument).native());
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    ::CreatePipe(&out_read, &out_write, &inherit, 0);
    ::CreatePipe(&err_read, &err_write, &inherit, 0);
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out_write;
    startup.hStdError = options.close_stderr ? nullptr : err_write;
    started_ = ::CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process_) != 0;
    const DWORD start_error = started_ ? 0 : ::GetLastError();
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (!started_) ADD_FAILURE() << "cannot start " << program << ": error " << start_error;
    auto drain = [](HANDLE pipe, std::string& into) {
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
      ::CloseHandle(pipe);
    };
    // Both pipes at once, so that a probe that fills one is never stuck.
    err_reader_ = std::thread(drain, err_read, std::ref(run_.err));
    out_reader_ = std::thread(drain, out_read, std::ref(run_.out));
  }

  bool started_ = false;
  PROCESS_INFORMATION process_{};
  std::thread out_reader_;
  std::thread err_reader_;
#else
  void start(const std::string& program, const std::vector<std::string>& args, const ProbeOptions& options) {
    const std::string out = (temp_.path() / "out").string(), err = (temp_.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.close_stderr)
      posix_spawn_file_actions_addclose(&actions, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_text;
    for (char** e = environ; *e; ++e) environment_text.emplace_back(*e);
    environment_text.insert(environment_text.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (auto& entry : environment_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << program;
    }
  }

  TempFolder temp_;
  pid_t pid_ = -1;
#endif
  ProbeRun run_;
  bool waited_ = false;
};

inline ProbeRun run_probe(const std::string& program, const std::vector<std::string>& args,
                          const ProbeOptions& options = {}) {
  return Probe(program, args, options).wait();
}

}  // namespace velmor::test_support
