// The taken-name test where Windows refuses the attribute query: a folder
// that may not be looked into, or a file held open without sharing. Wine
// answers from the Unix file either way, so the query is made to refuse here.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/windows/api_path.hpp"
#include "platform/windows/file_calls.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

class RefusedAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = win::file_calls();
    asked.clear();
    win::file_calls().file_attributes = [](LPCWSTR name) -> DWORD {
      asked.emplace_back(name);
      ::SetLastError(refusal);
      return INVALID_FILE_ATTRIBUTES;
    };
    std::ofstream(dir.path() / "report.pdf") << "x";
    fs::create_directory(dir.path() / "folder");
  }
  void TearDown() override { win::file_calls() = saved_; }

  static inline DWORD refusal = ERROR_ACCESS_DENIED;
  static inline std::vector<std::wstring> asked;
  TempFolder dir;

 private:
  win::FileCalls saved_;
};

TEST_F(RefusedAttributes, TheFoldersListingDecides) {
  struct Case {
    DWORD refusal;
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {ERROR_ACCESS_DENIED, "report.pdf", true},
      {ERROR_ACCESS_DENIED, "REPORT.PDF", true},  // the volume's comparison of names
      {ERROR_ACCESS_DENIED, "folder", true},
      {ERROR_ACCESS_DENIED, "absent.pdf", false},
      {ERROR_SHARING_VIOLATION, "report.pdf", true},
      {ERROR_SHARING_VIOLATION, "absent.pdf", false},
      // Any other refusal counts as free, whatever the folder holds.
      {ERROR_INVALID_NAME, "report.pdf", false},
      {ERROR_FILE_NOT_FOUND, "report.pdf", false},
      {ERROR_NOT_READY, "folder", false},
      // A pattern would list other names; no file name holds one.
      {ERROR_ACCESS_DENIED, "rep?rt.pdf", false},
      {ERROR_ACCESS_DENIED, "*.pdf", false},
      {ERROR_ACCESS_DENIED, "report.pdf<", false},
  };
  for (const Case& c : cases) {
    refusal = c.refusal;
    asked.clear();
    const fs::path candidate = dir.path() / c.name;
    EXPECT_EQ(path_is_taken(candidate), c.taken) << c.name << " refused with " << c.refusal;
    ASSERT_EQ(asked.size(), 1U) << "one attribute query per candidate";
    EXPECT_EQ(asked[0], win::api_path(candidate).value()) << c.name;
  }
}

}  // namespace
}  // namespace velmor::platform
