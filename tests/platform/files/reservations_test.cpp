/*
 * Tests the reservation helpers. create_new_file makes an empty placeholder at a destination.
 * empty_file_at returns a FileIdentity only while an empty regular file stands there.
 * move_into_reservation and remove_reservation act only if that same untouched file is still in
 * place. create_private_folder is checked for making a new, uniquely named folder that only the
 * user may enter. The error codes, link support and privacy check differ between platforms and are
 * chosen under _WIN32, so the test bodies are shared.
 */
#include <sys/stat.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#endif

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

#ifdef _WIN32
// The system's codes for a missing file and a missing folder.
constexpr int missing_file = ERROR_FILE_NOT_FOUND;
// Windows gives a missing parent folder a different code from a missing file, so each test picks
// the one its case produces.
constexpr int missing_folder = ERROR_PATH_NOT_FOUND;
// This compiler's library makes no symbolic links on Windows.
constexpr bool links_can_be_made = false;

// Nothing inherited, one entry: the folder's own user.
bool only_the_user_may_enter(const fs::path& folder) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // dacl points into descriptor's memory, so descriptor is freed only after dacl has been read.
  if (::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The control flags are read only if the call succeeds; a null list, which grants everyone
  // access, fails the check, as does any count other than one.
  const bool fits = ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                    (control & SE_DACL_PROTECTED) != 0 && dacl != nullptr && dacl->AceCount == 1;
  ::LocalFree(descriptor);
  return fits;
}
#else
constexpr int missing_file = ENOENT;
// POSIX reports ENOENT for both a missing file and a missing folder.
constexpr int missing_folder = ENOENT;
constexpr bool links_can_be_made = true;

bool only_the_user_may_enter(const fs::path& folder) {
  // Drops the set-uid, set-gid and sticky bits, then requires exactly rwx for the owner and
  // nothing else; for example, 0700 passes and 0750 fails.
  return (fs::status(folder).permissions() & fs::perms::all) == fs::perms::owner_all;
}
#endif

// If a step fails, the EXPECTs mark the test failed and a default FileIdentity is returned, so the
// caller can still run to its end.
FileIdentity reserve(const fs::path& path) {
  EXPECT_EQ(create_new_file(path, {}).value(), CreateOutcome::Created);
  const auto identity = empty_file_at(path);
  EXPECT_TRUE(identity.has_value());
  return identity.value_or(FileIdentity{});
}

TEST(EmptyFileAt, NamesOnlyAnEmptyRegularFile) {
  TempFolder dir;
  dir.write("empty", "");
  dir.write("full", "x");
  fs::create_directory(dir.path() / "folder");
  // The link points at the empty file yet must not count, so empty_file_at does not follow links.
  if (links_can_be_made) fs::create_symlink(dir.path() / "empty", dir.path() / "link");
  EXPECT_TRUE(empty_file_at(dir.path() / "empty").has_value());
  for (const char* name : {"full", "folder", "link", "missing"}) {
    EXPECT_FALSE(empty_file_at(dir.path() / name).has_value()) << name;
  }
  dir.write("other", "");
  // Two empty files get different identities, so the identity tells files apart rather than
  // contents.
  EXPECT_NE(empty_file_at(dir.path() / "empty"), empty_file_at(dir.path() / "other"));
}

TEST(CreatePrivateFolder, GivesANewFolderOnlyTheUserMayEnter) {
  TempFolder dir;
  const auto first = create_private_folder(dir.path(), ".stage-");
  const auto second = create_private_folder(dir.path(), ".stage-");
  ASSERT_TRUE(first.has_value()) << first.error().text;
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(first->parent_path(), dir.path());
  EXPECT_TRUE(first->filename().string().starts_with(".stage-"));
  // Six characters follow the prefix, and two calls with the same prefix give different names.
  EXPECT_EQ(first->filename().string().size(), std::string(".stage-").size() + 6);
  // Wine keeps no security descriptor on a Linux file system; Windows does.
  if (!test_support::running_under_wine()) {
    EXPECT_TRUE(only_the_user_may_enter(*first));
  }

  const auto nowhere = create_private_folder(dir.path() / "missing", ".stage-");
  ASSERT_FALSE(nowhere.has_value());
  // A missing parent yields exactly the system's text for a missing folder.
  EXPECT_EQ(nowhere.error().text, os_error_text(missing_folder));
}

// What is at the reserved path when the finished download is moved there.
struct PlaceCase {
  const char* label;
  // Runs on the destination after it has been reserved and before the move, standing for what
  // another writer did in the meantime.
  std::function<void(const fs::path& at)> meanwhile;
  PlaceOutcome outcome;
  const char* left_at_destination;  // nullptr: a folder or link stays
};

class MoveIntoReservation : public testing::TestWithParam<PlaceCase> {};

TEST_P(MoveIntoReservation, ReplacesOnlyItsOwnUntouchedReservation) {
  TempFolder dir;
  const fs::path destination = dir.path() / "report.pdf";
  const fs::path staged = dir.path() / "staged";
  const FileIdentity reserved = reserve(destination);
  write_file(staged, "downloaded");
  // Cases whose label ends in link need symbolic links, so they are skipped where
  // links_can_be_made is false.
  if (!links_can_be_made && std::string_view(GetParam().label).ends_with("link")) GTEST_SKIP() << "no links here";
  GetParam().meanwhile(destination);

  // A changed destination is not an error: the call succeeds with Taken and the staged file stays
  // for the caller.
  const auto moved = move_into_reservation(staged, destination, reserved);
  ASSERT_TRUE(moved.has_value()) << moved.error().text;
  EXPECT_EQ(*moved, GetParam().outcome);
  // Placed means the staged file was moved, so its old name is gone.
  if (GetParam().outcome == PlaceOutcome::Placed) {
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(read_file(destination), "downloaded");
  } else {
    EXPECT_EQ(read_file(staged), "downloaded");
    if (GetParam().left_at_destination) {
      EXPECT_EQ(read_file(destination), GetParam().left_at_destination);
    } else {
      // A folder or link left at the destination is checked only for existence, through
      // symlink_status, so a dangling link also counts.
      EXPECT_TRUE(fs::exists(fs::symlink_status(destination)));
    }
  }
}

// A removed reservation still counts as free and gives Placed; writing into the reserved file
// keeps its inode but makes it non-empty, which gives Taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveIntoReservation,
    testing::Values(
        PlaceCase{"untouched", [](const fs::path&) {}, PlaceOutcome::Placed, "downloaded"},
        PlaceCase{"removed", [](const fs::path& at) { fs::remove(at); }, PlaceOutcome::Placed, "downloaded"},
        PlaceCase{"replaced_by_an_empty_file",
                  [](const fs::path& at) {
                    // The file is moved away rather than removed, so its inode stays in use and
                    // the new empty file cannot carry the reserved identity; an empty file with
                    // another identity counts as Taken.
                    fs::rename(at, at.parent_path() / "moved-away");
                    write_file(at, "");
                  },
                  PlaceOutcome::Taken, ""},
        PlaceCase{"replaced_by_a_user_file",
                  [](const fs::path& at) {
                    fs::remove(at);
                    write_file(at, "mine");
                  },
                  PlaceOutcome::Taken, "mine"},
        PlaceCase{"written_into", [](const fs::path& at) { write_file(at, "mine"); }, PlaceOutcome::Taken, "mine"},
        PlaceCase{"replaced_by_a_folder",
                  [](const fs::path& at) {
                    fs::remove(at);
                    fs::create_directory(at);
                  },
                  PlaceOutcome::Taken, nullptr},
        PlaceCase{"replaced_by_a_link",
                  [](const fs::path& at) {
                    fs::remove(at);
                    // A dangling link, since nothing named "elsewhere" exists.
                    fs::create_symlink(at.parent_path() / "elsewhere", at);
                  },
                  PlaceOutcome::Taken, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(MoveIntoReservation, ReportsTheSystemErrorWhenTheFileIsMissing) {
  TempFolder dir;
  const fs::path destination = dir.path() / "a.txt";
  const FileIdentity reserved = reserve(destination);
  // The staged file is missing, so the system's error is passed through and the reservation stays
  // as it was.
  const auto moved = move_into_reservation(dir.path() / "no-such-file", destination, reserved);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().text, os_error_text(missing_file));
  EXPECT_EQ(empty_file_at(destination), reserved);
}

TEST(RemoveReservation, RemovesOnlyItsOwnUntouchedFile) {
  TempFolder dir;
  const fs::path own = dir.path() / "own";
  // An untouched reservation is removed.
  remove_reservation(own, reserve(own));
  EXPECT_FALSE(fs::exists(own));

  const fs::path written = dir.path() / "written";
  const FileIdentity written_id = reserve(written);
  // After the write the identity no longer matches, so the file stays with its content.
  write_file(written, "mine");
  remove_reservation(written, written_id);
  EXPECT_EQ(read_file(written), "mine");

  // Removed and created anew by another writer, while the first one is kept
  // so that its inode is not reused.
  const fs::path replaced = dir.path() / "replaced";
  const FileIdentity replaced_id = reserve(replaced);
  fs::rename(replaced, dir.path() / "moved-away");
  write_file(replaced, "");
  remove_reservation(replaced, replaced_id);
  EXPECT_TRUE(fs::exists(replaced));
  EXPECT_TRUE(fs::exists(dir.path() / "moved-away"));
}

}  // namespace
}  // namespace velmor::platform
