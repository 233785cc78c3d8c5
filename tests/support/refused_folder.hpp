#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.hpp"

namespace velmor::test_support {

// A folder that takes no new entry while its file may be written: a save
// cannot make a file beside the old one, so it rewrites the old one in place.
// Root passes every permission test, so the write then runs in a child that
// has become the unprivileged user "nobody" (uid 65534), to whom the folder
// is closed and the file open: the same refusal a user meets, from the kernel.
class FolderRefusesNewEntries : public ::testing::Test {
 protected:
  static constexpr uid_t nobody = 65534;

  void SetUp() override {
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::create_directory(folder);
    write_file(target, "{\"old\": \"content that is longer than the new\"}");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(target.c_str(), nobody, nobody), 0);
    } else {
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
  }
  void TearDown() override { std::filesystem::permissions(folder, std::filesystem::perms::owner_all); }

  // Runs `body` as a user for whom `folder` takes no new entry; its exit code.
  static int as_refused_user(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
        ::_exit(90);
      }
      ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempFolder dir;
  const std::filesystem::path folder = dir.path() / "app";
  const std::filesystem::path target = folder / ".window-state.json";
};

}  // namespace velmor::test_support
