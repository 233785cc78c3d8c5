// How long a new file's name may be in a folder, as the shell's download
// names are cut to it.

#include "platform/file_name_room.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

#ifdef _WIN32
// NTFS, FAT32 and exFAT all report 255 UTF-16 units per component, and so
// does wine for the host's folders.
TEST(FileNameRoom, IsTheVolumesComponentLimitInUtf16Units) {
  TempFolder dir;
  const NameRoom room = file_name_room(dir.path());
  EXPECT_EQ(room.unit, NameUnit::utf16_units);
  EXPECT_EQ(room.most, 255U);
  // A folder the system cannot be asked about gets the usual limit.
  EXPECT_EQ(file_name_room(dir.path() / "missing").most, 255U);
  // Windows holds 255 units of CJK (765 bytes of UTF-8). Wine stores names
  // on the host's file system, whose limit is 255 bytes, and quietly cuts
  // such a name to 85 characters there.
  if (test_support::running_under_wine()) return;
  const std::wstring name(255, L'\u65E5');
  EXPECT_EQ(create_new_file(dir.path() / name, {}).value(), CreateOutcome::Created);
  EXPECT_TRUE(fs::exists(dir.path() / name));
  EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename().native(), name);
}
#else
TEST(FileNameRoom, IsTheComponentLimitInBytes) {
  TempFolder dir;
  const NameRoom room = file_name_room(dir.path());
  EXPECT_EQ(room.unit, NameUnit::utf8_bytes);
  EXPECT_EQ(room.most, 255U);
  EXPECT_EQ(file_name_room(dir.path() / "missing").most, 255U);
  EXPECT_EQ(create_new_file(dir.path() / std::string(255, 'n'), {}).value(), CreateOutcome::Created);
  EXPECT_FALSE(create_new_file(dir.path() / std::string(256, 'n'), {}).has_value());
}

// Deep enough that PATH_MAX (4096, with the NUL) leaves a name less than 255.
TEST(FileNameRoom, IsLessWhereTheFolderLeavesLessOfThePathLimit) {
  TempFolder dir;
  fs::path deep = dir.path();
  while (deep.native().size() < 3900) deep /= std::string(200, 'd');
  ASSERT_TRUE(fs::create_directories(deep));
  const std::size_t expected = 4096 - deep.native().size() - 2;
  ASSERT_LT(expected, 255U);
  EXPECT_EQ(file_name_room(deep).most, expected);
  EXPECT_EQ(create_new_file(deep / std::string(expected, 'n'), {}).value(), CreateOutcome::Created);
  EXPECT_FALSE(create_new_file(deep / std::string(expected + 1, 'm'), {}).has_value());
}
#endif

}  // namespace
}  // namespace velmor::platform
