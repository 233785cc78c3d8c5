#include "lib/core/panic.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#ifndef VELMOR_SOURCE_ROOT
#define VELMOR_SOURCE_ROOT ""
#endif
#ifndef VELMOR_SOURCE_ROOT_SPELLED
#define VELMOR_SOURCE_ROOT_SPELLED ""
#endif

namespace velmor {
namespace {

std::uint64_t no_thread_id() { return 0; }

std::atomic<std::uint64_t (*)()> thread_id_source{&no_thread_id};
std::atomic<bool> panicked_before{false};

// Static initialisation runs on the main thread, before any other thread exists.
const std::thread::id main_thread_id = std::this_thread::get_id();

// Kept in place, without a destructor: thread_locals with one corrupt the heap
// when many threads end at once in mingw-w64's runtime under wine.
constexpr std::size_t thread_name_room = 256;
thread_local char thread_name[thread_name_room];
thread_local std::size_t thread_name_size = 0;
thread_local bool thread_name_set = false;

bool strip_root(std::string_view& file, std::string_view root) {
  if (root.empty() || file.size() <= root.size() || file.substr(0, root.size()) != root || file[root.size()] != '/')
    return false;
  file.remove_prefix(root.size() + 1);
  return true;
}

// Reports show paths relative to the source tree, as a reader of the sources
// sees them. Headers reached through the include root carry its unresolved
// spelling, so both spellings are tried.
std::string_view shown_path(std::string_view file) {
  if (!strip_root(file, VELMOR_SOURCE_ROOT_SPELLED)) strip_root(file, VELMOR_SOURCE_ROOT);
  return file;
}

}  // namespace

std::string panic_report(std::string_view thread, std::uint64_t os_id, std::string_view message,
                         std::source_location where, bool first) {
  std::string out = fmt::format("\nthread '{}' ({}) panicked at {}:{}:{}:\n{}\n", thread, os_id,
                                shown_path(where.file_name()), where.line(), where.column(), message);
  if (first) out += "note: run the program under a debugger with a breakpoint on velmor::panic to see a backtrace\n";
  return out;
}

void panic(std::string_view message, std::source_location where) {
  bool first = !panicked_before.exchange(true);
  std::string report = panic_report(current_thread_name(), thread_id_source.load()(), message, where, first);
  // One write for the whole report, so reports of two threads never interleave
  // line by line.
  write_error_stream(report);
  throw PanicUnwind{std::string(message)};
}

void write_error_stream(std::string_view text) {
#ifdef _WIN32
  // The C runtime's text mode would turn each "\n" into "\r\n".
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
#endif
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void set_current_thread_name(std::string name) {
  std::size_t size = std::min(name.size(), thread_name_room);
  // A longer name is cut where a character begins.
  if (size < name.size())
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  std::copy_n(name.data(), size, thread_name);
  thread_name_size = size;
  thread_name_set = true;
}

std::string current_thread_name() {
  if (thread_name_set) return std::string(thread_name, thread_name_size);
  if (std::this_thread::get_id() == main_thread_id) return "main";
  return "<unnamed>";
}

void set_thread_id_source(std::uint64_t (*source)()) { thread_id_source.store(source ? source : &no_thread_id); }

}  // namespace velmor
