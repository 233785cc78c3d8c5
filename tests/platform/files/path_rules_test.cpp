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
#include "platform/os_error.hpp"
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
                                         Utf8Case{"\xF0\x9F\x98\x80 smile.txt"},    // beyond the BMP
                                         Utf8Case{"a b (2).tar.gz"}));

TEST(PathText, RepairsWhatIsNotUnicode) {
#ifdef _WIN32
  // An unpaired surrogate is a legal Windows file name but no UTF-8.
  EXPECT_EQ(utf8_of_path(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_of_path(fs::path(std::wstring{wchar_t(0xDC00)})), "\xEF\xBF\xBD");
  EXPECT_EQ(path_from_utf8("caf\xC3\xA9").native(), std::wstring(L"caf\u00E9"));
  EXPECT_EQ(path_from_utf8("a\xFF"
                           "b")
                .native(),
            std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(path_from_utf8("\xF0\x9F\x98\x80").native(), std::wstring(L"\U0001F600"));
#else
  EXPECT_EQ(utf8_of_path("/d/a\xFF"
                         "b"),
            "/d/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_from_utf8("a\xFF"
                           "b")
                .native(),
            "a\xFF"
            "b");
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

// Windows before 11 takes a device name in any folder, with any extension, as
// the device. Windows 11 does so only for NUL; "nul.txt", "con" and "COM1" in a
// folder are ordinary names there (Microsoft, "File path formats"). Wine keeps
// the older rule whatever version it reports.
TEST(PathRules, AReservedDeviceNameInAFolder) {
  TempFolder dir;
  const bool older_rule = test_support::running_under_wine() ||
                          test_support::windows_build() < test_support::windows_11_build;
  struct Case {
    const char* name;
    bool device;         // on Windows
    bool may_be_absent;  // a device that this machine need not have
  };
  const Case cases[] = {
      {"NUL", true, false},
      {"nul.txt", older_rule, false},
      {"con", older_rule, true},
      {"COM1", older_rule, true},
  };
  for (const Case& c : cases) {
    const auto read = read_regular_file(dir.path() / c.name, 1024);
    ASSERT_FALSE(read.has_value()) << c.name;
    if (!on_windows || !c.device) {
      // No file of that name: the folder is empty.
      EXPECT_NE(read.error().text.find("(os error 2)"), std::string::npos) << c.name << ": " << read.error().text;
    } else if (!c.may_be_absent) {
      EXPECT_NE(read.error().text.find("is not a regular file"), std::string::npos)
          << c.name << ": " << read.error().text;
    }
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// Every file call takes a path of MAX_PATH (260) characters or more: a plain
// one of that length Windows refuses unless the program adds the \\?\ prefix
// (Microsoft, "Maximum Path Length Limitation"). Wine takes either, so there
// only the prefix's own test (api_path) shows it; Linux has room to 4096.
TEST(PathRules, PathsBeyondMaxPath) {
  TempFolder dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(48, static_cast<char>('a' + i));
  ASSERT_GE(deep.native().size(), 290U);
  ASSERT_TRUE(create_folders(deep).has_value());
  EXPECT_EQ(create_folder(deep / "sub").value(), FolderOutcome::Created);
  EXPECT_EQ(create_folder(deep / "sub").value(), FolderOutcome::AlreadyExists);
  EXPECT_TRUE(create_folders(deep / "sub").has_value()) << "a folder that exists is fine";

  const fs::path file = deep / "sub" / (std::string(40, 'f') + ".txt");
  EXPECT_FALSE(path_is_taken(file));
  ASSERT_EQ(create_new_file(file, bytes_of("first")).value(), CreateOutcome::Created);
  EXPECT_TRUE(path_is_taken(file));
  EXPECT_EQ(create_new_file(file, bytes_of("again")).value(), CreateOutcome::AlreadyExists);
  EXPECT_EQ(read_regular_file(file, 64).value(), "first");
  ASSERT_EQ(replace_file(file, std::as_bytes(std::span(std::string_view("second")))).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_regular_file(file, 64).value(), "second");
  const fs::path fresh = deep / "sub" / "fresh.json";
  ASSERT_EQ(replace_file(fresh, std::as_bytes(std::span(std::string_view("{}")))).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_regular_file(fresh, 64).value(), "{}");

  const auto identity = empty_file_at(file);
  EXPECT_FALSE(identity.has_value()) << "not empty";
  const fs::path reserved = deep / "reserved.bin";
  ASSERT_EQ(create_new_file(reserved, {}).value(), CreateOutcome::Created);
  const auto held = empty_file_at(reserved);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(move_into_reservation(file, reserved, *held).value(), PlaceOutcome::Placed);
  EXPECT_EQ(read_regular_file(reserved, 64).value(), "second");
  EXPECT_FALSE(path_is_taken(file));

  const auto folder = create_private_folder(deep, "private-");
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  EXPECT_TRUE(path_is_taken(*folder));
}

TEST(PathRules, AMissingParentIsTheSystemsError) {
  TempFolder dir;
  const auto made = create_folder(dir.path() / "missing" / "folder");
  ASSERT_FALSE(made.has_value());
  // ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."; ENOENT.
  EXPECT_EQ(made.error().text, os_error_text(on_windows ? 3 : 2));
  // A file where a parent folder should be.
  dir.write("file", "x");
  const auto blocked = create_folders(dir.path() / "file" / "folder");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_NE(blocked.error().text.find("(os error "), std::string::npos) << blocked.error().text;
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
  EXPECT_EQ(create_new_file(temporary, bytes_of("again"), NewFileKind::Temporary).value(),
            CreateOutcome::AlreadyExists);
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
