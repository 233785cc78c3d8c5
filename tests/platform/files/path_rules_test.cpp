// How file names behave on the system the tests run on. The same cases run on
// Linux and on Windows; where the two systems differ each says what it expects.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_content.hpp"
#include "platform/files.hpp"
#include "platform/path_text.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;
using test_support::TempFolder;

constexpr bool on_windows =
#ifdef _WIN32
    true;
#else
    false;
#endif

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

struct Utf8Case {
  std::string text;
};

class PathFromUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(PathFromUtf8, NamesTheFileItsTextSays) {
  TempFolder dir;
  const std::string& name = GetParam().text;
  const fs::path path = dir.path() / path_from_utf8(name);
  ASSERT_EQ(create_new_file(path, bytes_of("x")).value(), CreateOutcome::Created);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
  EXPECT_EQ(utf8_of_path(path.filename()), name);
  EXPECT_EQ(read_regular_file(path, 16).value(), "x");
}

INSTANTIATE_TEST_SUITE_P(Table, PathFromUtf8,
                         testing::Values(Utf8Case{"plain.txt"}, Utf8Case{"caf\xC3\xA9.txt"},
                                         Utf8Case{"\xE6\x97\xA5\xE6\x9C\xAC.pdf"},  // two CJK characters
                                         Utf8Case{"\xF0\x9F\x98\x80 smile.txt"},      // beyond the BMP
                                         Utf8Case{"a b (2).tar.gz"}));

TEST(PathText, RepairsWhatIsNotUnicode) {
#ifdef _WIN32
  // An unpaired surrogate is a legal Windows file name but no UTF-8.
  EXPECT_EQ(utf8_of_path(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_of_path(fs::path(std::wstring{wchar_t(0xDC00)})), "\xEF\xBF\xBD");
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9").native(), std::wstring(L"caf\u00E9"));
  EXPECT_EQ(path_from_utf8("a\xFF" "b").native(), std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(path_from_utf8("\xF0\x9F\x98\x80").native(), std::wstring(L"\U0001F600"));
#else
  EXPECT_EQ(utf8_of_path("/d/a\xFF" "b"), "/d/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_from_utf8("a\xFF" "b").native(), "a\xFF" "b");
#endif
}

TEST(PathRules, NamesThatDifferInCaseOnly) {
  TempFolder dir;
  ASSERT_EQ(create_new_file(dir.path() / "Report.PDF", bytes_of("first")).value(), CreateOutcome::Created);
  const auto second = create_new_file(dir.path() / "report.pdf", bytes_of("second"));
  ASSERT_TRUE(second.has_value()) << second.error().text;
  if (on_windows) {
    // One name on a case-insensitive volume: the first file stays as it was.
    EXPECT_EQ(*second, CreateOutcome::AlreadyExists);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Report.PDF"});
    EXPECT_EQ(read_file(dir.path() / "report.pdf"), "first");
  } else {
    EXPECT_EQ(*second, CreateOutcome::Created);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Report.PDF", "report.pdf"}));
  }
}

TEST(PathRules, AReservedDeviceNameIsNoRegularFile) {
  TempFolder dir;
  struct Case {
    const char* name;
    bool device_opens;  // on Windows; the console and a serial port need not be there
  };
  for (const Case c : {Case{"NUL", true}, Case{"nul.txt", true}, Case{"con", false}, Case{"COM1", false}}) {
    const auto read = read_regular_file(dir.path() / c.name, 1024);
    ASSERT_FALSE(read.has_value()) << c.name;
    // Windows names the device in every folder; Linux finds no file of that name.
    if (!on_windows) {
      EXPECT_NE(read.error().text.find("(os error 2)"), std::string::npos) << read.error().text;
    } else if (c.device_opens) {
      EXPECT_NE(read.error().text.find("is not a regular file"), std::string::npos) << c.name << ": " << read.error().text;
    }
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PathRules, AFileReachedThroughTheLongPathPrefix) {
#ifdef _WIN32
  TempFolder dir;
  const fs::path plain = fs::absolute(dir.path()) / "long.txt";
  const fs::path prefixed = fs::path(L"\\\\?\\" + plain.native());
  ASSERT_EQ(create_new_file(prefixed, bytes_of("through the prefix")).value(), CreateOutcome::Created);
  EXPECT_EQ(read_file(plain), "through the prefix");
  EXPECT_EQ(create_new_file(plain, bytes_of("again")).value(), CreateOutcome::AlreadyExists);
  ASSERT_EQ(replace_file(prefixed, std::as_bytes(std::span(std::string_view("replaced")))).value(),
            ReplaceOutcome::Replaced);
  EXPECT_EQ(read_regular_file(plain, 64).value(), "replaced");
#else
  GTEST_SKIP() << "the \\\\?\\ prefix exists only on Windows";
#endif
}

TEST(CreateNewFile, ATemporaryFileCarriesTheTemporaryAttribute) {
  TempFolder dir;
  const fs::path plain = dir.path() / "plain.bin";
  const fs::path temporary = dir.path() / "installer.exe";
  ASSERT_EQ(create_new_file(plain, bytes_of("p")).value(), CreateOutcome::Created);
  ASSERT_EQ(create_new_file(temporary, bytes_of("t"), NewFileKind::Temporary).value(), CreateOutcome::Created);
  EXPECT_EQ(read_file(temporary), "t");
  EXPECT_EQ(create_new_file(temporary, bytes_of("again"), NewFileKind::Temporary).value(), CreateOutcome::AlreadyExists);
#ifdef _WIN32
  // Wine keeps no temporary attribute on a Linux file system; Windows does.
  if (!test_support::running_under_wine()) {
    EXPECT_NE(::GetFileAttributesW(temporary.c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0U);
    EXPECT_EQ(::GetFileAttributesW(plain.c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0U);
  }
#endif
}

}  // namespace
}  // namespace velmor::platform
