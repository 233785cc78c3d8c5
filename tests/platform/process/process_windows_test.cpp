// The process services on Windows, seen from outside: the test program starts
// itself again with a child mode as its first argument and looks at the
// child's exit status and output.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/exit.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "platform/thread_id.hpp"
#include "tests/support/windows.hpp"
#include "tests/support/probe.hpp"

namespace {

namespace fs = std::filesystem;
using velmor::test_support::run_probe;
using velmor::test_support::running_under_wine;

constexpr const char* child_flag = "--velmor-child";
constexpr DWORD stack_buffer_overrun = 0xC0000409;
constexpr DWORD stack_overflow = 0xC00000FD;

// The child's work, chosen by its second argument; it ends before any test runs.
const bool child_mode = [] {
  int count = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr || count < 3 || velmor::test_support::utf8_text(fs::path(argv[1])) != child_flag) return false;
  const std::wstring_view mode = argv[2];
  if (mode == L"arguments") {
    for (const auto& argument : velmor::platform::process_arguments()) std::printf("%s\x1f", argument.c_str());
    velmor::platform::end_process_now(0);
  }
  if (mode == L"exit") {
    // Buffered, and still written: the end flushes the standard streams.
    std::printf("before the end");
    velmor::platform::end_process_now(42);
  }
  if (mode == L"exit-with-dll") {
    wchar_t own[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (::LoadLibraryW((fs::path(own).parent_path() / L"detach_probe.dll").c_str()) == nullptr) std::_Exit(4);
    std::printf("buffered ");
    velmor::platform::end_process_now(42);
  }
  if (mode == L"allocation") {
    std::printf("never flushed");
    volatile std::size_t huge = std::size_t{1} << 60;
    char* lost = new char[huge];
    std::printf("%p", static_cast<void*>(lost));
  }
  if (mode == L"overflow") {
    velmor::test_support::end_crash_without_debugger();
    velmor::platform::report_stack_overflows();
    // Through the handle, as the report is: the C stream would write "\r\n".
    const std::string line = "id " + std::to_string(velmor::platform::current_thread_id()) + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    std::exit(velmor::test_support::overflow_the_stack(0));
  }
  std::_Exit(3);
}();

fs::path self() {
  auto path = velmor::platform::executable_path();
  EXPECT_TRUE(path.has_value());
  return path.value_or(fs::path());
}

// The child's path for run_probe, which takes UTF-8.
std::string self_text() { return velmor::test_support::utf8_text(self()); }

TEST(ExecutablePath, IsThisTestProgram) {
  const fs::path path = self();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), L"test_platform_process.exe");
  EXPECT_TRUE(fs::is_regular_file(path));
}

// The product's main thread: 1 MiB reserved and 4 KiB committed, as the
// executable's header says (the linker's default reserve is 2 MiB).
TEST(ExecutableHeader, AsksForTheMainThreadsStack) {
  const auto* image = reinterpret_cast<const std::byte*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.SizeOfStackReserve, 1048576U);
  EXPECT_EQ(nt->OptionalHeader.SizeOfStackCommit, 4096U);
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  ::GetCurrentThreadStackLimits(&low, &high);
  EXPECT_EQ(high - low, 1048576U) << "the main thread's reservation";
}

// The DLLs the running program's import tables name, delay-loaded ones too,
// in lower case.
std::vector<std::string> imported_dlls() {
  const auto* image = reinterpret_cast<const std::byte*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + dos->e_lfanew);
  std::vector<std::string> names;
  auto add = [&](DWORD name) {
    std::string text(reinterpret_cast<const char*>(image + name));
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(std::move(text));
  };
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress != 0) {
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
      add(entry->Name);
    }
  }
  const IMAGE_DATA_DIRECTORY& delayed = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  if (delayed.VirtualAddress != 0) {
    for (const auto* entry = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(image + delayed.VirtualAddress);
         entry->DllNameRVA != 0; ++entry) {
      add(entry->DllNameRVA);
    }
  }
  return names;
}

// The C++ runtime, libgcc and winpthread are linked in, so the program starts
// with no DLL beside it: every import is one of the system's own DLLs in
// System32, and the C runtime is mingw-w64's msvcrt.dll (not the universal
// one, ucrtbase.dll and its api-ms-win-crt-* sets).
TEST(ExecutableHeader, ImportsOnlyTheSystemsDlls) {
  const std::vector<std::string> names = imported_dlls();
  ASSERT_FALSE(names.empty());
  EXPECT_NE(std::find(names.begin(), names.end(), "msvcrt.dll"), names.end()) << "the C runtime";
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0U);
  const fs::path beside = self().parent_path();
  for (const auto& name : names) {
    for (const char* linked_in : {"libstdc++", "libgcc", "libwinpthread", "ucrtbase", "api-ms-win-crt-"}) {
      EXPECT_FALSE(name.starts_with(linked_in)) << name;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path(system) / name)) << name << " is not in System32";
    EXPECT_FALSE(fs::exists(beside / name)) << name << " lies beside the program";
  }
}

TEST(ProcessArguments, ArriveExactlyAsGiven) {
  const std::vector<std::string> expected = {child_flag,
                                             "arguments",
                                             "two words",
                                             "",
                                             "\xC3\xBCn\xC3\xAF"
                                             "c\xC3\xB6"
                                             "d\xC3\xA9",
                                             "--quoted=\"x\" \\y",
                                             "tab\there",
                                             "trailing\\",
                                             "\xF0\x9F\x98\x80"};
  const auto outcome = run_probe(self_text(), expected);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  std::vector<std::string> received;
  for (std::size_t at = 0; at < outcome.out.size();) {
    const std::size_t end = outcome.out.find('\x1f', at);
    received.push_back(outcome.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(received.size(), expected.size() + 1);
  EXPECT_EQ(velmor::platform::path_from_utf8(received.front()).filename(), L"test_platform_process.exe");
  EXPECT_EQ(std::vector<std::string>(received.begin() + 1, received.end()), expected);
}

TEST(EndProcessNow, FlushesAndEndsWithTheCode) {
  const auto outcome = run_probe(self_text(), {child_flag, "exit"});
  EXPECT_EQ(outcome.exit_code, 42);
  EXPECT_EQ(outcome.out, "before the end");
}

// ExitProcess, not TerminateProcess: every loaded DLL is told that the
// process ends (DLL_PROCESS_DETACH), after the C streams were flushed.
TEST(EndProcessNow, TellsEveryDllAfterTheFlush) {
  const auto outcome = run_probe(self_text(), {child_flag, "exit-with-dll"});
  EXPECT_EQ(outcome.exit_code, 42);
  EXPECT_EQ(outcome.out, "buffered detached\n");
}

TEST(AllocationFailure, EndsAtOnceThroughFailFast) {
  const auto outcome = run_probe(self_text(), {child_flag, "allocation"});
  EXPECT_EQ(static_cast<DWORD>(outcome.exit_code), stack_buffer_overrun);
  EXPECT_EQ(outcome.err, "memory allocation of 1152921504606846976 bytes failed\n");
  EXPECT_EQ(outcome.out, "") << "nothing is flushed";
}

TEST(StackOverflow, IsReportedWithTheThreadsNameAndId) {
  const auto outcome = run_probe(self_text(), {child_flag, "overflow"});
  const std::size_t line = outcome.err.find('\n');
  ASSERT_NE(line, std::string::npos) << outcome.err;
  const std::string id = outcome.err.substr(3, line - 3);
  EXPECT_EQ(outcome.err.substr(line + 1), "\nthread 'main' (" + id + ") has overflowed its stack\n");
  // Wine ends such a process with a status of its own (0 with wine 8).
  if (!running_under_wine()) {
    EXPECT_EQ(static_cast<DWORD>(outcome.exit_code), stack_overflow);
  }
}

// A GUI program started from the desktop has no standard-error handle: the
// report of an allocation failure or an overflow is dropped, and the process
// ends as it would with one. The child gets the null handle that start gives.
TEST(StandardErrorMissing, EveryReportIsDroppedAndTheExitCodeStays) {
  velmor::test_support::ProbeOptions without_stderr;
  without_stderr.close_stderr = true;
  for (const char* mode : {"allocation", "overflow", "exit"}) {
    const auto with = run_probe(self_text(), {child_flag, mode});
    const auto without = run_probe(self_text(), {child_flag, mode}, without_stderr);
    EXPECT_EQ(without.exit_code, with.exit_code) << mode;
    EXPECT_EQ(without.out, with.out) << mode;
  }
  EXPECT_EQ(static_cast<DWORD>(run_probe(self_text(), {child_flag, "allocation"}, without_stderr).exit_code),
            stack_buffer_overrun);
}

}  // namespace
