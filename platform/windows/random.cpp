#include "platform/random.hpp"

#include <windows.h>

#include <sodium.h>

#include "lib/core/panic.hpp"
#include "platform/windows/lookup_calls.hpp"
#include "platform/windows/random_calls.hpp"

namespace velmor::platform {
namespace win {
namespace {

ProcessPrngCall system_process_prng() {
  // Only from System32: a bcryptprimitives.dll beside the program or in the
  // current folder is never loaded.
  HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  FARPROC found = lookup_calls().find_function(module, "ProcessPrng");
  return reinterpret_cast<ProcessPrngCall>(reinterpret_cast<void*>(found));
}

}  // namespace

RandomCalls& random_calls() {
  static RandomCalls calls{.process_prng = system_process_prng()};
  return calls;
}

}  // namespace win

void random_bytes(std::span<std::byte> out) {
  if (out.empty()) return;
  if (const auto process_prng = win::random_calls().process_prng) {
    // Documented to return TRUE always: there is no failure to report.
    process_prng(reinterpret_cast<PBYTE>(out.data()), out.size());
    return;
  }
  // Without ProcessPrng the older system source, RtlGenRandom, through
  // libsodium, which wants sodium_init() before any other call.
  static const bool ready = sodium_init() >= 0;
  if (!ready) velmor::panic("failed to initialise the OS random source");
  randombytes_buf(out.data(), out.size());
}

}  // namespace velmor::platform
