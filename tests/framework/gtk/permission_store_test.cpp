/*
 * Tests PermissionStore, which keeps allow or block answers per origin and permission kind in a
 * JSON file, along with the prompt helpers: permission_question words the prompt, prompt_site
 * drops the scheme, and may_ask limits asking to secure contexts. Store tests write answers, then
 * open a second store on the same file to see what a restart keeps. They also check how a damaged
 * or unwritable file is handled: it is moved aside as .damaged, never overwritten, and answers
 * still hold in memory for the run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/gtk/permission_prompt.hpp"
#include "framework/gtk/permission_store.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::framework::gtk {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

constexpr auto allow = PermissionAnswer::allow;
constexpr auto block = PermissionAnswer::block;

TEST(PermissionStore, KeepsEachAnswerPerOriginAndKindAcrossStarts) {
  TempFolder dir;
  const fs::path file = dir.path() / "profile" / "permissions.json";  // its folder is made on the first answer
  {
    PermissionStore store(file);
    EXPECT_FALSE(store.load_problem());
    // An origin and kind never answered gives no answer at all, rather than a default of block.
    EXPECT_FALSE(store.answer("https://velmor.ai", "microphone"));
    ASSERT_TRUE(store.remember("https://velmor.ai", "microphone", allow));
    ASSERT_TRUE(store.remember("https://velmor.ai", "geolocation", block));
    ASSERT_TRUE(store.remember("https://a.velmor.ai", "microphone", block));
    ASSERT_TRUE(store.remember("https://velmor.ai:8443", "notifications", allow));
    // A later answer replaces the earlier one.
    ASSERT_TRUE(store.remember("https://velmor.ai", "geolocation", allow));
  }
  // A second store on the same file stands for the next start; it must read back every answer with
  // no load problem.
  PermissionStore again(file);
  EXPECT_FALSE(again.load_problem());
  EXPECT_EQ(again.answer("https://velmor.ai", "microphone"), allow);
  EXPECT_EQ(again.answer("https://velmor.ai", "geolocation"), allow);
  EXPECT_EQ(again.answer("https://a.velmor.ai", "microphone"), block);
  // Lookups match the whole origin and kind, so the same host with another kind, port or scheme
  // finds nothing.
  EXPECT_FALSE(again.answer("https://velmor.ai", "camera"));
  EXPECT_FALSE(again.answer("https://velmor.ai:8443", "microphone"));
  EXPECT_FALSE(again.answer("http://velmor.ai", "microphone"));
  // origins is the reverse lookup: every origin holding a given answer for one kind.
  EXPECT_EQ(again.origins("microphone", allow), std::vector<std::string>{"https://velmor.ai"});
  EXPECT_EQ(again.origins("microphone", block), std::vector<std::string>{"https://a.velmor.ai"});
  EXPECT_EQ(again.origins("notifications", allow), std::vector<std::string>{"https://velmor.ai:8443"});
  EXPECT_TRUE(again.origins("notifications", block).empty());
  // A good file is never moved aside, so no .damaged copy appears.
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

TEST(PermissionStore, ADamagedFileIsAFreshStartAndIsKeptAside) {
  // Each text is damaged in its own way: not JSON, not an object, no origins object, an origin
  // with a path, no scheme or opaque, answers that are not an object, an answer other than allow
  // or block, or an empty kind.
  const std::vector<std::string> damaged = {
      "",
      "{",
      "[]",
      R"({"sites": {}})",
      R"({"origins": []})",
      R"({"origins": {"https://velmor.ai/": {"microphone": "allow"}}})",
      R"({"origins": {"velmor.ai": {"microphone": "allow"}}})",
      R"({"origins": {"null": {"microphone": "allow"}}})",
      R"({"origins": {"https://velmor.ai": "allow"}})",
      R"({"origins": {"https://velmor.ai": {"microphone": "maybe"}}})",
      R"({"origins": {"https://velmor.ai": {"microphone": true}}})",
      R"({"origins": {"https://velmor.ai": {"": "allow"}}})",
      // One bad entry beside good ones: nothing is half-read.
      R"({"origins": {"https://velmor.ai": {"camera": "allow", "microphone": "no"}}})",
  };
  for (const auto& text : damaged) {
    TempFolder dir;
    const fs::path file = dir.path() / "permissions.json";
    const fs::path aside = dir.path() / "permissions.json.damaged";
    // An older .damaged file already exists, so the checks below show the new damage replaces it.
    write_file(aside, "an older damaged file");
    write_file(file, text);
    PermissionStore store(file);
    ASSERT_TRUE(store.load_problem()) << text;
    // The problem text names both the original path and the .damaged path.
    EXPECT_NE(store.load_problem()->find(file.string()), std::string::npos) << *store.load_problem();
    EXPECT_NE(store.load_problem()->find(aside.string()), std::string::npos) << *store.load_problem();
    EXPECT_FALSE(store.answer("https://velmor.ai", "camera")) << text;
    // The damaged file is moved, not copied: nothing is left under its own name.
    EXPECT_FALSE(fs::exists(file)) << text;
    EXPECT_EQ(read_file(aside), text);
    // The next answer starts a new file and leaves the old one be.
    ASSERT_TRUE(store.remember("https://velmor.ai", "camera", block));
    // A fresh store on the file sees the new answer, so remember wrote a whole new file instead of
    // merging with the damaged text.
    EXPECT_EQ(PermissionStore(file).answer("https://velmor.ai", "camera"), block) << text;
    EXPECT_EQ(read_file(aside), text);
  }
}

TEST(PermissionStore, ADamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
  TempFolder dir;
  const fs::path file = dir.path() / "permissions.json";
  write_file(file, "{ damaged");
  // A folder with something in it takes no file's place.
  fs::create_directories(dir.path() / "permissions.json.damaged" / "in-the-way");
  PermissionStore store(file);
  ASSERT_TRUE(store.load_problem());
  // When the damaged file cannot be moved aside, the load problem says no answer is kept. remember
  // then fails with a reason mentioning the damage instead of writing over the file.
  EXPECT_NE(store.load_problem()->find("no answer is kept"), std::string::npos) << *store.load_problem();
  auto kept = store.remember("https://velmor.ai", "microphone", allow);
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text.find("damaged"), std::string::npos) << kept.error().text;
  // It holds for the run all the same.
  EXPECT_EQ(store.answer("https://velmor.ai", "microphone"), allow);
  EXPECT_EQ(read_file(file), "{ damaged");
}

TEST(PermissionStore, AnAnswerThatCannotBeWrittenHoldsForTheRun) {
  TempFolder dir;
  // A plain file stands where the profile folder must go, so making the folder fails. There is no
  // load problem, since there was nothing to read.
  write_file(dir.path() / "profile", "a file where the folder should be");
  PermissionStore store(dir.path() / "profile" / "permissions.json");
  EXPECT_FALSE(store.load_problem());
  // remember reports the failed write but still records the answer in memory, and the file in the
  // way is left untouched.
  EXPECT_FALSE(store.remember("https://velmor.ai", "microphone", allow));
  EXPECT_EQ(store.answer("https://velmor.ai", "microphone"), allow);
  EXPECT_EQ(read_file(dir.path() / "profile"), "a file where the folder should be");
}

TEST(PermissionStore, WithoutAFileAnswersLastForTheRunOnly) {
  // An empty path means no file at all; remember succeeds and answers last only in memory.
  PermissionStore store{fs::path()};
  EXPECT_FALSE(store.load_problem());
  EXPECT_TRUE(store.remember("https://velmor.ai", "microphone", block));
  EXPECT_EQ(store.answer("https://velmor.ai", "microphone"), block);
}

TEST(PermissionQuestion, NamesTheSiteAndWhatItWants) {
  struct Case {
    std::vector<std::string> kinds;
    std::string question;
  };
  // Each kind has fixed wording. Camera and microphone are joined in one order whichever way they
  // come, and an unknown kind falls back to a general phrase. A storage-access kind carries the
  // other site after its colon, and that site becomes the one asking.
  const std::vector<Case> cases = {
      {{"microphone"}, "velmor.ai wants to use your microphone"},
      {{"camera"}, "velmor.ai wants to use your camera"},
      {{"camera", "microphone"}, "velmor.ai wants to use your camera and microphone"},
      {{"microphone", "camera"}, "velmor.ai wants to use your camera and microphone"},
      {{"geolocation"}, "velmor.ai wants to know your location"},
      {{"notifications"}, "velmor.ai wants to show notifications"},
      {{"clipboard-read"}, "velmor.ai wants to see text and images copied to the clipboard"},
      {{"pointer-lock"}, "velmor.ai wants to use your mouse pointer"},
      {{"protected-media-identifier"}, "velmor.ai wants to play protected content"},
      {{"display-capture"}, "velmor.ai wants to share your screen"},
      {{"storage-access:other.test"}, "other.test wants to use cookies and site data on velmor.ai"},
      {{"something-new"}, "velmor.ai wants to use a feature of your device"},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_question(c.kinds, "velmor.ai"), c.question) << c.question;
}

TEST(PromptSite, IsTheOriginWithoutItsScheme) {
  // The site is the origin with its scheme removed and its port kept.
  EXPECT_EQ(prompt_site("https://velmor.ai"), "velmor.ai");
  EXPECT_EQ(prompt_site("https://a.velmor.ai:8443"), "a.velmor.ai:8443");
  EXPECT_EQ(prompt_site("http://localhost:8000"), "localhost:8000");
}

TEST(MayAsk, OnlyASecureContextAsks) {
  struct Case {
    std::string origin;
    bool may;
  };
  const std::vector<Case> cases = {
      {"https://velmor.ai", true},
      {"https://other.test:8443", true},
      {"http://localhost:8000", true},
      {"http://127.0.0.1", true},
      {"http://[::1]:3000", true},
      {"http://velmor.ai", false},
      {"http://localhost.other.test", false},
      {"file://", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_ask(c.origin), c.may) << c.origin;
}

}  // namespace
}  // namespace velmor::framework::gtk
