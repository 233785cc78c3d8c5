#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmor::test_support {

inline volatile bool keep_growing = true;

// Grows the stack until it overflows; the volatile buffer keeps every frame.
inline int overflow_the_stack(int depth) {
  if (!keep_growing) return 0;
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return overflow_the_stack(depth + 1) + frame[0];
}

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

struct ChildOutcome {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (argv[0] is the program), its standard
// output and error each read into a string, and waits for it to end. With
// `no_stderr` the child starts without an error stream, as a GUI program does.
inline ChildOutcome run_child(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                              bool no_stderr = false) {
  std::wstring command = quoted_argument(program.native());
  for (const auto& argument : arguments) command += L" " + quoted_argument(argument);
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
  startup.hStdError = no_stderr ? nullptr : err_write;
  PROCESS_INFORMATION process{};
  ChildOutcome outcome;
  const BOOL started = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process);
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  auto drain = [](HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
  };
  // Both pipes at once, so that a child that fills one is never stuck.
  std::thread err_reader(drain, err_read, std::ref(outcome.err));
  drain(out_read, outcome.out);
  err_reader.join();
  ::CloseHandle(out_read);
  ::CloseHandle(err_read);
  if (!started) {
    outcome.exit_code = static_cast<DWORD>(-1);
    return outcome;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &outcome.exit_code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return outcome;
}

}  // namespace velmor::test_support
