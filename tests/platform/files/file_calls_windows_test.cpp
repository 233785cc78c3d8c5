// The arguments of the file calls that decide whether a file can overwrite
// another, who may open it while it is written, and what is left after a
// failure: each recorded on its way to the system's call, or made to fail.

#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/file_calls.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/windows.hpp"
#include "tests/support/windows_security.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::access_list_text;
using test_support::current_user_sid;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

std::span<const std::uint8_t> data_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Created {
  std::wstring name;
  DWORD access;
  DWORD share;
  DWORD disposition;
  DWORD flags;
  DWORD other_open_error;  // what a second open for reading met while the file was open
};

struct Moved {
  std::wstring from;
  std::wstring to;
  DWORD flags;
};

// The file calls recorded; `before_move` runs first in every move, as another
// program that takes the name at that moment; `failing_write` makes every
// write fail as a full disk does.
class FileCallRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::file_calls();
    created.clear();
    moved.clear();
    events.clear();
    replaced.clear();
    before_move = nullptr;
    failing_write = false;
    replace_error = 0;
    win::file_calls().create_new = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                      DWORD disposition, DWORD flags, HANDLE template_file) -> HANDLE {
      const HANDLE file = ::CreateFileW(name, access, share, security, disposition, flags, template_file);
      const DWORD error = ::GetLastError();
      DWORD other = ERROR_SUCCESS;
      if (file != INVALID_HANDLE_VALUE) {
        const HANDLE second = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        other = second == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
        if (second != INVALID_HANDLE_VALUE) ::CloseHandle(second);
      }
      created.push_back({name, access, share, disposition, flags, other});
      events.emplace_back("create");
      ::SetLastError(error);
      return file;
    };
    win::file_calls().move = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
      moved.push_back({from, to, flags});
      events.emplace_back("move");
      if (before_move) before_move();
      return ::MoveFileExW(from, to, flags);
    };
    win::file_calls().flush = [](HANDLE file) {
      events.emplace_back("flush");
      return ::FlushFileBuffers(file);
    };
    win::file_calls().replace = [](LPCWSTR target, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                                   LPVOID reserved) -> BOOL {
      replaced.push_back({target, replacement, backup != nullptr, flags});
      events.emplace_back("replace");
      if (replace_error == 0) return ::ReplaceFileW(target, replacement, backup, flags, exclude, reserved);
      // As ReplaceFileW leaves it when the old file was moved away but the
      // new one could not take its name.
      ::DeleteFileW(target);
      ::SetLastError(replace_error);
      return FALSE;
    };
    win::file_calls().write = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
      events.emplace_back("write");
      if (!failing_write) return ::WriteFile(file, data, size, written, overlapped);
      // Part of it lands, then the disk is full.
      ::WriteFile(file, data, size / 2, written, overlapped);
      ::SetLastError(ERROR_DISK_FULL);
      return FALSE;
    };
  }
  void TearDown() override { win::file_calls() = saved_; }

  struct Replaced {
    std::wstring target;
    std::wstring replacement;
    bool backup;
    DWORD flags;
  };
  static inline std::vector<Created> created;
  static inline std::vector<Moved> moved;
  static inline std::vector<Replaced> replaced;
  static inline std::vector<std::string> events;
  static inline DWORD replace_error = 0;
  static inline void (*before_move)() = nullptr;
  static inline bool failing_write = false;
  static inline fs::path race_target;

 private:
  win::FileCalls saved_;
};

// CREATE_NEW (fails where any name exists), no sharing while it is written
// (a second open meets ERROR_SHARING_VIOLATION), and the installer with the
// temporary-file attribute, opened for reading and writing.
TEST_F(FileCallRecorder, ANewFileIsCreatedOnlyWhereNothingIsAndSharedWithNoOne) {
  TempFolder dir;
  const struct {
    NewFileKind kind;
    DWORD access;
    DWORD attributes;
  } cases[] = {
      {NewFileKind::Ordinary, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL},
      {NewFileKind::Temporary, GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_TEMPORARY},
  };
  for (const auto& c : cases) {
    created.clear();
    const fs::path path = dir.path() / (c.kind == NewFileKind::Temporary ? "installer.exe" : "download.bin");
    ASSERT_EQ(create_new_file(path, data_of("whole"), c.kind).value(), CreateOutcome::Created);
    EXPECT_EQ(read_file(path), "whole");
    ASSERT_EQ(created.size(), 1U);
    EXPECT_EQ(created[0].access, c.access);
    EXPECT_EQ(created[0].share, 0U) << "FILE_SHARE_NONE";
    EXPECT_EQ(created[0].disposition, static_cast<DWORD>(CREATE_NEW));
    EXPECT_EQ(created[0].flags, c.attributes);
    EXPECT_EQ(created[0].other_open_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The attribute as the file keeps it; wine keeps no temporary attribute.
    if (!test_support::running_under_wine() && c.kind == NewFileKind::Temporary) {
      EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_TEMPORARY, 0U);
    }
  }
}

// A write that fails part-way leaves no file behind, and the next attempt
// finds the name free.
TEST_F(FileCallRecorder, AFailedWriteRemovesTheHalfWrittenFile) {
  TempFolder dir;
  for (const NewFileKind kind : {NewFileKind::Ordinary, NewFileKind::Temporary}) {
    const fs::path path = dir.path() / "half.bin";
    failing_write = true;
    const auto outcome = create_new_file(path, data_of("not all of this arrives"), kind);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().text.find("(os error 112)"), std::string::npos) << outcome.error().text;
    EXPECT_FALSE(fs::exists(path));
    failing_write = false;
    EXPECT_EQ(create_new_file(path, data_of("again"), kind).value(), CreateOutcome::Created);
    fs::remove(path);
  }
}

// A finished download moves onto its free name without
// MOVEFILE_REPLACE_EXISTING: a file that another program put there in the
// meantime stays as it is, and the name counts as taken.
TEST_F(FileCallRecorder, TheMoveOntoAFreeNameNeverOverwritesAFileThatAppeared) {
  TempFolder dir;
  const fs::path finished = dir.path() / "finished.part";
  write_file(finished, "download");
  race_target = dir.path() / "report.pdf";
  ASSERT_EQ(create_new_file(race_target, {}).value(), CreateOutcome::Created);
  const auto reserved = empty_file_at(race_target);
  ASSERT_TRUE(reserved.has_value());
  // The reservation gone, and another program's file in its place by the move.
  fs::remove(race_target);
  before_move = [] { write_file(race_target, "theirs"); };
  const auto outcome = move_into_reservation(finished, race_target, *reserved);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(*outcome, PlaceOutcome::Taken);
  EXPECT_EQ(read_file(race_target), "theirs");
  EXPECT_EQ(read_file(finished), "download");
  ASSERT_EQ(moved.size(), 1U);
  EXPECT_EQ(moved[0].flags, 0U);
}

// Onto its own reservation (the empty file it created) the move replaces
// that file, and only that one.
TEST_F(FileCallRecorder, TheMoveOntoItsOwnReservationReplacesIt) {
  TempFolder dir;
  const fs::path finished = dir.path() / "finished.part";
  write_file(finished, "download");
  const fs::path target = dir.path() / "report.pdf";
  ASSERT_EQ(create_new_file(target, {}).value(), CreateOutcome::Created);
  const auto reserved = empty_file_at(target);
  ASSERT_TRUE(reserved.has_value());
  const auto outcome = move_into_reservation(finished, target, *reserved);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
  EXPECT_EQ(*outcome, PlaceOutcome::Placed);
  EXPECT_EQ(read_file(target), "download");
  ASSERT_EQ(moved.size(), 1U);
  EXPECT_EQ(moved[0].flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING));
}

// A file written whole where none was: a new file beside it, shared with no
// one, flushed, then renamed over the name with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH (on the disk when the call returns). Wine cannot
// show what reaches the disk; the calls can.
TEST_F(FileCallRecorder, AReplacementWhereNoFileWasIsFlushedAndWrittenThrough) {
  TempFolder dir;
  const fs::path path = dir.path() / ".window-state.json";
  const std::string_view text = "{}";
  ASSERT_EQ(replace_file(path, std::as_bytes(std::span(text))).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(path), "{}");
  EXPECT_EQ(events, (std::vector<std::string>{"create", "write", "flush", "move"}));
  ASSERT_EQ(created.size(), 1U);
  EXPECT_EQ(created[0].share, 0U);
  EXPECT_EQ(created[0].disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_EQ(fs::path(created[0].name).parent_path(), fs::path(L"\\\\?\\" + fs::absolute(dir.path()).native()));
  ASSERT_EQ(moved.size(), 1U);
  EXPECT_EQ(moved[0].from, created[0].name);
  EXPECT_EQ(moved[0].flags, static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  EXPECT_EQ(fs::path(moved[0].to).filename(), fs::path(L".window-state.json"));
}

// An existing file: ReplaceFileW with the flushed new file, no backup, merge
// errors of the access list ignored; then the file under the name flushed,
// which commits the rename (ReplaceFileW has no write-through).
TEST_F(FileCallRecorder, AnExistingFileIsReplacedAfterTheFlushAndFlushedAgain) {
  TempFolder dir;
  const fs::path path = dir.path() / ".window-state.json";
  write_file(path, "old");
  const std::string_view text = "new";
  ASSERT_EQ(replace_file(path, std::as_bytes(std::span(text))).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(events, (std::vector<std::string>{"create", "write", "flush", "replace", "flush"}));
  ASSERT_EQ(replaced.size(), 1U);
  EXPECT_EQ(fs::path(replaced[0].target).filename(), fs::path(L".window-state.json"));
  EXPECT_EQ(replaced[0].replacement, created[0].name);
  EXPECT_FALSE(replaced[0].backup);
  EXPECT_EQ(replaced[0].flags, static_cast<DWORD>(REPLACEFILE_IGNORE_MERGE_ERRORS));
}

// ReplaceFileW moved the old file away but left the new one under its own
// name (ERROR_UNABLE_TO_MOVE_REPLACEMENT): the new file is moved onto the
// name, written through, without MOVEFILE_REPLACE_EXISTING.
TEST_F(FileCallRecorder, ANewFileLeftBesideTheNameIsMovedOntoIt) {
  TempFolder dir;
  const fs::path path = dir.path() / ".window-state.json";
  write_file(path, "old");
  replace_error = ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  const std::string_view text = "new";
  ASSERT_EQ(replace_file(path, std::as_bytes(std::span(text))).value(), ReplaceOutcome::Replaced);
  EXPECT_EQ(read_file(path), "new");
  ASSERT_EQ(moved.size(), 1U);
  EXPECT_EQ(moved[0].from, created[0].name);
  EXPECT_EQ(moved[0].flags, static_cast<DWORD>(MOVEFILE_WRITE_THROUGH));
}

struct FolderAsked {
  std::wstring descriptor;
  BOOL inherit;
};

// The private staging folder beside the downloads: its access list is
// protected (SE_DACL_PROTECTED, "P" in its text), so no entry of the parent's
// is inherited, and holds one entry, full access for the user alone, passed
// down to its files and folders. Wine stores no protected list on a folder
// (it gives the folder its default list), so under wine only the descriptor
// handed to CreateDirectoryW shows it; on Windows the folder's own too.
TEST(PrivateFolder, ItsAccessListIsProtectedAndTheUsersAlone) {
  static std::vector<FolderAsked> asked;
  asked.clear();
  const win::FileCalls saved = win::file_calls();
  win::file_calls().create_private_folder = [](LPCWSTR name, LPSECURITY_ATTRIBUTES security) -> BOOL {
    asked.push_back({security != nullptr ? access_list_text(security->lpSecurityDescriptor) : L"",
                     security != nullptr ? security->bInheritHandle : TRUE});
    return ::CreateDirectoryW(name, security);
  };
  TempFolder dir;
  const auto folder = create_private_folder(dir.path(), ".velmor-");
  win::file_calls() = saved;
  ASSERT_TRUE(folder.has_value()) << folder.error().text;
  const std::wstring expected = L"D:P(A;OICI;FA;;;" + current_user_sid() + L")";
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked[0].descriptor, expected) << test_support::utf8_text(fs::path(asked[0].descriptor));
  EXPECT_FALSE(asked[0].inherit);
  if (test_support::running_under_wine()) return;
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL list = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(folder->c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                                    nullptr, &security),
            static_cast<DWORD>(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(security, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  EXPECT_EQ(access_list_text(security), expected);
  ::LocalFree(security);
}

}  // namespace
}  // namespace velmor::platform
