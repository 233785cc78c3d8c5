#include "platform/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "platform/windows/random_calls.hpp"
#include "tests/support/windows.hpp"
#endif

namespace {

using velmor::platform::random_bytes;

// Every byte of the span is drawn and nothing beside it is touched. Of 4096
// random bytes about 16 are zero; 64 or more would take a broken source
// (odds below 1e-20 otherwise).
TEST(RandomBytes, FillsExactlyTheSpanItIsGiven) {
  std::array<std::byte, 4096 + 2> buffer{};
  buffer.front() = buffer.back() = std::byte{0xAA};
  random_bytes(std::span(buffer).subspan(1, 4096));
  EXPECT_EQ(buffer.front(), std::byte{0xAA});
  EXPECT_EQ(buffer.back(), std::byte{0xAA});
  const auto zeros = std::count(buffer.begin() + 1, buffer.end() - 1, std::byte{0});
  EXPECT_LT(zeros, 64);
}

TEST(RandomBytes, TwoDrawsDiffer) {
  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> second{};
  random_bytes(first);
  random_bytes(second);
  EXPECT_NE(first, second);
  random_bytes(std::span<std::byte>());
}

#ifdef _WIN32
// The source is ProcessPrng of System32's bcryptprimitives.dll, which every
// Windows since 8 has. Wine 8 has no such DLL: there the older RtlGenRandom
// fills the bytes (the tests above).
TEST(ProcessPrng, IsTheSystemsSource) {
  HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  const FARPROC system = module != nullptr ? ::GetProcAddress(module, "ProcessPrng") : nullptr;
  if (!velmor::test_support::running_under_wine()) {
    ASSERT_NE(system, nullptr);
  }
  EXPECT_EQ(reinterpret_cast<void*>(velmor::platform::win::random_calls().process_prng),
            reinterpret_cast<void*>(system));
}

// Every byte comes from the source, in one call for the whole span; an empty
// span asks for nothing.
TEST(ProcessPrng, FillsTheSpanInOneCall) {
  static std::vector<std::pair<PBYTE, SIZE_T>> asked;
  asked.clear();
  auto& calls = velmor::platform::win::random_calls();
  const auto saved = calls;
  calls.process_prng = [](PBYTE data, SIZE_T size) -> BOOL {
    asked.emplace_back(data, size);
    for (SIZE_T at = 0; at < size; ++at) data[at] = static_cast<BYTE>(at * 7 + 1);
    return TRUE;
  };
  std::array<std::byte, 300> buffer{};
  random_bytes(buffer);
  random_bytes(std::span<std::byte>());
  calls = saved;
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].first, reinterpret_cast<PBYTE>(buffer.data()));
  EXPECT_EQ(asked[0].second, buffer.size());
  for (std::size_t at = 0; at < buffer.size(); ++at) EXPECT_EQ(buffer[at], std::byte(at * 7 + 1)) << at;
}
#endif

}  // namespace
