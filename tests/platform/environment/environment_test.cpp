#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/environment.hpp"

namespace velmor::platform {
namespace {

constexpr const char* name = "VELMOR_TEST_VARIABLE";

TEST(EnvironmentVariable, SetEmptyAndUnset) {
  test_support::EnvironmentOverride environment;
  struct Case {
    std::string value;
  };
  for (const Case& c : {Case{"plain"}, Case{"C:\\Windows"},
                        Case{"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"}, Case{std::string(5000, 'x')}}) {
    environment.set(name, c.value);
    EXPECT_EQ(environment_variable(name), c.value) << c.value.substr(0, 20);
  }
#ifdef _WIN32
  // The C runtime's putenv would remove a variable set to nothing.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMOR_TEST_VARIABLE", L""));
#else
  environment.set(name, "");
#endif
  EXPECT_EQ(environment_variable(name), "") << "set, to nothing";
  environment.unset(name);
  EXPECT_EQ(environment_variable(name), std::nullopt);
  EXPECT_EQ(environment_variable(std::string("VELMOR\0X", 8)), std::nullopt);
}

#ifdef _WIN32
// The system's UTF-16 block, not the C runtime's copy in the ANSI code page:
// a variable set there alone, with characters no code page holds, still reads
// whole.
TEST(EnvironmentVariable, IsReadFromTheSystemsBlockAsUtf16) {
  const std::wstring wide_name = L"VELMOR_TEST_WIDE";
  ASSERT_TRUE(::SetEnvironmentVariableW(wide_name.c_str(), L"C:\\W\u00EFndows\\\u65E5\u672C\\\U0001F600"));
  EXPECT_EQ(environment_variable("VELMOR_TEST_WIDE"), "C:\\W\xC3\xAFndows\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x98\x80");
  // An unpaired surrogate is no Unicode: the variable counts as not set.
  const std::wstring broken{L'a', wchar_t(0xD800), L'b'};
  ASSERT_TRUE(::SetEnvironmentVariableW(wide_name.c_str(), broken.c_str()));
  EXPECT_EQ(environment_variable("VELMOR_TEST_WIDE"), std::nullopt);
  ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}
#endif

}  // namespace
}  // namespace velmor::platform
