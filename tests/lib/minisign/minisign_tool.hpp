#pragma once

// Real keys and signatures from the minisign command-line tool, in a temporary
// folder that goes with the object. Under wine the tools are the host's: the
// command runs in the host's shell, with the files' host paths.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base64/base64.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::test_support {

inline std::string b64(const std::string& text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

#ifdef _WIN32
namespace wine {

inline FARPROC export_of(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  return m ? GetProcAddress(m, name) : nullptr;
}

// Wine's own conversions between its drive paths and the host's paths; both
// return a block of the process heap.
template <typename Out, typename In>
Out convert(const char* name, const In* text) {
  using Convert = Out (*)(const In*);
  auto fn = reinterpret_cast<Convert>(reinterpret_cast<void*>(export_of(L"kernel32.dll", name)));
  if (!fn) throw std::runtime_error(std::string("wine lacks ") + name);
  Out converted = fn(text);
  if (!converted) throw std::runtime_error(std::string(name) + " failed");
  return converted;
}

inline std::string unix_path(const std::filesystem::path& path) {
  char* converted = convert<char*>("wine_get_unix_file_name", path.wstring().c_str());
  std::string out(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

inline std::wstring dos_path(const std::string& path) {
  wchar_t* converted = convert<wchar_t*>("wine_get_dos_file_name", path.c_str());
  std::wstring out(converted);
  HeapFree(GetProcessHeap(), 0, converted);
  return out;
}

// Runs `script` in the host's /bin/sh. Wine neither passes a host process's
// exit status on nor lets a wait on its handle last until it ends, so the
// script's status arrives in a file, moved into place whole once it is there.
inline int run_on_host(const std::string& script) {
  const auto status = std::filesystem::temp_directory_path() /
                      ("velmor-status-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64()) + "-" +
                       std::to_string(reinterpret_cast<std::uintptr_t>(&script)));
  const std::string target = unix_path(status);
  const std::string wrapped = "(" + script + ") >/dev/null 2>&1; echo $? >\"" + target + ".part\" && mv \"" + target +
                              ".part\" \"" + target + "\"";
  std::wstring line = L"sh -c \"";
  for (char c : wrapped) {
    if (c == '"') line += L'\\';
    line += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  line += L'"';
  std::wstring shell = dos_path("/bin/sh");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(shell.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    throw std::runtime_error("cannot start the host shell");
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  while (!std::filesystem::exists(status)) Sleep(5);
  std::string text = test_support::read_file(status);
  std::error_code ignored;
  std::filesystem::remove(status, ignored);
  return text.empty() ? -1 : std::stoi(text);
}

}  // namespace wine
#endif

// `path` as the tools see it: under wine they are the host's.
inline std::string host_path(const std::filesystem::path& path) {
#ifdef _WIN32
  if (running_under_wine()) return wine::unix_path(path);
#endif
  return path.string();
}

// Runs a shell command; its paths in double quotes, which the host's shell and
// Windows' cmd read alike.
inline void run(const std::string& command) {
#ifdef _WIN32
  const int status = running_under_wine() ? wine::run_on_host(command) : std::system((command + " >NUL 2>&1").c_str());
#else
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
#endif
  if (status != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string quoted(const std::filesystem::path& path) { return "\"" + host_path(path) + "\""; }

class MinisignKey {
 public:
  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub_(dir / (name + ".pub")), sec_(dir / (name + ".key")) {
    run("minisign -G -W -p " + quoted(pub_) + " -s " + quoted(sec_));
  }

  std::string public_file() const { return read_file(pub_); }
  // The settings' form: Base64 of the public-key file.
  std::string pubkey_text() const { return b64(public_file()); }

  // The signature file's text for `file`; prehashed ("ED") unless `legacy`.
  std::string sign(const std::filesystem::path& file, bool legacy, const std::string& trusted = "release") const {
    const std::filesystem::path sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec_) + " -m " + quoted(file) + " -x " +
        quoted(sig) + " -t \"" + trusted + "\"");
    return read_file(sig);
  }

 private:
  std::filesystem::path pub_;
  std::filesystem::path sec_;
};

}  // namespace velmor::test_support
