// The form in which paths go to the Windows file calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/windows/api_path.hpp"
#include "platform/windows/wide.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform::win {
namespace {

namespace fs = std::filesystem;

TEST(ApiPath, AbsoluteAndVerbatim) {
  struct Case {
    std::wstring given, expected;
  };
  const std::wstring long_name(300, L'n');
  const Case cases[] = {
      {L"C:\\Users\\u\\a.txt", L"\\\\?\\C:\\Users\\u\\a.txt"},
      // What the prefix would keep as it is, the system's own rules settle first.
      {L"C:/Users/./u/../v/a.txt", L"\\\\?\\C:\\Users\\v\\a.txt"},
      {L"C:\\d\\trailing. . ", L"\\\\?\\C:\\d\\trailing"},
      {L"\\\\server\\share\\d\\a.txt", L"\\\\?\\UNC\\server\\share\\d\\a.txt"},
      {L"C:\\d\\" + long_name, L"\\\\?\\C:\\d\\" + long_name},
      // Already a verbatim or device path: as it is.
      {L"\\\\?\\C:\\d\\..\\x", L"\\\\?\\C:\\d\\..\\x"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      // NUL is a device in every folder, on every version.
      {L"C:\\d\\NUL", L"\\\\.\\NUL"},
  };
  for (const Case& c : cases) {
    const auto made = api_path(fs::path(c.given));
    ASSERT_TRUE(made.has_value()) << wide::to_utf8(c.given) << ": " << made.error().text;
    EXPECT_EQ(*made, c.expected) << wide::to_utf8(c.given);
  }
}

TEST(ApiPath, ARelativePathIsTakenFromTheCurrentFolder) {
  test_support::TempFolder dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const auto made = api_path(L"sub\\a.txt");
  const fs::path current = fs::current_path();
  fs::current_path(before);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(*made, L"\\\\?\\" + (current / L"sub\\a.txt").native());
}

TEST(ApiPath, RefusesANul) {
  const auto made = api_path(fs::path(std::wstring(L"C:\\a\0b", 6)));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error().text, wide::nul_in_name);
}

TEST(ApiPath, TheOrdinaryFormIsWhatIsShown) {
  EXPECT_EQ(ordinary_path(L"\\\\?\\C:\\d\\a.txt"), L"C:\\d\\a.txt");
  EXPECT_EQ(ordinary_path(L"\\\\?\\UNC\\server\\share\\a.txt"), L"\\\\server\\share\\a.txt");
  EXPECT_EQ(ordinary_path(L"C:\\d\\a.txt"), L"C:\\d\\a.txt");
  EXPECT_EQ(ordinary_path(L"\\\\.\\NUL"), L"\\\\.\\NUL");
}

}  // namespace
}  // namespace velmor::platform::win
