/*
 * Runs the opener component inside a headless engine and checks what each IPC call reaches on the
 * system side. A Recorder supplies the system hooks: the tests set its open_result and
 * reveal_result and read its opened and revealed lists. The call helper starts a fresh app with a
 * chosen scope and the granting context, sends one command from a page, and copies the reply into
 * an Outcome. Table tests cover open_url and reveal_item_in_dir with valid, refused and malformed
 * arguments. Other tests check the context's fallback scope, refusals for pages outside the grant,
 * unknown commands, and native calls that skip the scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "components/opener/opener.hpp"
#include "tests/components/opener/fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmor;
using framework::testing::granting_context;
using opener::testing::Recorder;
using opener::testing::run_app;

// Default page that commands come from; the refused-page test changes its scheme, host or port to
// show that calls from any other page stop at the ACL.
constexpr const char* granted_page = "https://granted.test/page";

// A scope that lets https addresses through and names every refusal.
Result<void> https_only(std::string_view address, std::optional<std::string_view> program) {
  if (address.starts_with("https://") || address.starts_with("mailto:")) return {};
  return fail("Not allowed to open url " + std::string(address) + (program ? " with " + std::string(*program) : ""));
}

// Scope that accepts every address and program, so any refusal in a case that uses it must come
// from a later step: argument parsing, the program rule or the system result.
Result<void> allow_all(std::string_view, std::optional<std::string_view>) { return {}; }

// answered stays false unless the engine replied at all; ok and value are the reply's success flag
// and payload, which is null after a successful open.
struct Outcome {
  bool answered = false;
  bool ok = false;
  nlohmann::json value;
};

// Starts one app per call, so every case begins with an empty Recorder; from defaults to the
// granted page and is overridden only to exercise the ACL.
Outcome call(Recorder& recorder, opener::ScopeTest scope, const std::string& command, framework::InvokeBody body,
             const std::string& from = granted_page) {
  Outcome outcome;
  // The scope is paired with the Recorder's hooks; with the granting context, a null scope still
  // ends in refusal, as the "no scope refuses" row shows even for https.
  run_app({recorder.system(), std::move(scope)}, granting_context(), granted_page,
          [&](framework::headless::Engine& e, const std::string& key, const framework::AppHandle&) {
            auto reply = e.call("main", key, command, std::move(body), from);
            outcome = {reply.answered, reply.ok, reply.value};
          });
  return outcome;
}

// The component must register as "opener" and inject the external link script into the main frame
// only.
TEST(OpenerComponent, IsNamedOpenerWithAMainFramePageScript) {
  auto component = opener::component();
  EXPECT_EQ(component.name(), "opener");
  ASSERT_TRUE(component.script().has_value());
  EXPECT_TRUE(component.script()->main_frame_only);
  EXPECT_EQ(component.script()->source, opener::external_link_script());
}

// One open_url row: the IPC arguments, the scope, what the system's open returns, the expected
// reply, and the addresses expected to reach the system, which is empty whenever the call stops
// before it.
struct OpenCase {
  const char* label;
  framework::InvokeBody args;
  opener::ScopeTest scope;
  Result<void> system;
  bool ok;
  nlohmann::json value;
  std::vector<std::string> opened;
};

// Argument errors share one layout, "invalid args `<key>` for command `open_url`: " plus a reason;
// a missing key, a non-object body and a wrongly cased key all give the same url text.
TEST(OpenUrlCommand, AnswersByTable) {
  const auto missing_url = "invalid args `url` for command `open_url`: command open_url missing required key url";
  const std::vector<OpenCase> cases = {
      {"https address",
       nlohmann::json{{"url", "https://other.test/a?b#c"}},
       https_only,
       {},
       true,
       nullptr,
       {"https://other.test/a?b#c"}},
      {"mailto address",
       nlohmann::json{{"url", "mailto:a@b.test"}},
       https_only,
       {},
       true,
       nullptr,
       {"mailto:a@b.test"}},
      {"with null counts as no program",
       nlohmann::json{{"url", "https://x.test/"}, {"with", nullptr}},
       https_only,
       {},
       true,
       nullptr,
       {"https://x.test/"}},
      {"scope refuses",
       nlohmann::json{{"url", "ftp://x.test/"}},
       https_only,
       {},
       false,
       "Not allowed to open url ftp://x.test/",
       {}},
      {"scope refuses with program",
       nlohmann::json{{"url", "ftp://x.test/"}, {"with", "firefox"}},
       https_only,
       {},
       false,
       "Not allowed to open url ftp://x.test/ with firefox",
       {}},
      {"no scope refuses",
       nlohmann::json{{"url", "https://x.test/"}},
       nullptr,
       {},
       false,
       "Not allowed to open url https://x.test/",
       {}},
      {"program passing the scope is still not started",
       nlohmann::json{{"url", "https://x.test/"}, {"with", "sh"}},
       allow_all,
       {},
       false,
       "opening an address with a chosen program is not supported",
       {}},
      {"system failure text",
       nlohmann::json{{"url", "https://x.test/"}},
       allow_all,
       fail("no handler for x"),
       false,
       "no handler for x",
       {"https://x.test/"}},
      {"no arguments", nlohmann::json::object(), allow_all, {}, false, missing_url, {}},
      {"arguments not an object", nlohmann::json("https://x.test/"), allow_all, {}, false, missing_url, {}},
      {"key differs in case", nlohmann::json{{"URL", "https://x.test/"}}, allow_all, {}, false, missing_url, {}},
      {"url not a string",
       nlohmann::json{{"url", 5}},
       allow_all,
       {},
       false,
       "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string",
       {}},
      {"url an object",
       nlohmann::json{{"url", nlohmann::json{{"href", "https://x.test/"}}}},
       allow_all,
       {},
       false,
       "invalid args `url` for command `open_url`: invalid type: map, expected a string",
       {}},
      {"program not a string",
       nlohmann::json{{"url", "https://x.test/"}, {"with", true}},
       allow_all,
       {},
       false,
       "invalid args `with` for command `open_url`: invalid type: boolean `true`, expected a string",
       {}},
      {"bytes payload",
       std::vector<std::uint8_t>{1, 2},
       allow_all,
       {},
       false,
       "invalid args `url` for command `open_url`: command open_url expected a value for key url but the IPC call "
       "used a bytes payload",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder recorder;
    // An empty Result means the system open succeeds; a failure's text becomes the reply, and the
    // address is still recorded because the system was called.
    recorder.open_result = c.system;
    auto outcome = call(recorder, c.scope, "plugin:opener|open_url", c.args);
    // Every case is answered, refusals and malformed arguments included, and open_url never
    // reveals anything.
    EXPECT_TRUE(outcome.answered);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(recorder.opened, c.opened);
    EXPECT_TRUE(recorder.revealed.empty());
  }
}

// When the component is given no scope, the scope in the application context decides; asked shows
// it is consulted once per call, in order.
TEST(OpenUrlCommand, ApplicationContextScopeDecidesWhenNoneIsGiven) {
  Recorder recorder;
  std::vector<std::string> asked;
  auto context = granting_context();
  context.open_url_scope = [&](std::string_view address, std::optional<std::string_view> program) {
    asked.emplace_back(address);
    return https_only(address, program);
  };
  std::vector<framework::headless::Reply> replies;
  // A null component scope forces the lookup into the context's open_url_scope.
  run_app({recorder.system(), nullptr}, std::move(context), granted_page,
          [&](framework::headless::Engine& e, const std::string& key, const framework::AppHandle&) {
            for (const char* address : {"tel:1", "https://a.test/"}) {
              replies.push_back(
                  e.call("main", key, "plugin:opener|open_url", nlohmann::json{{"url", address}}, granted_page));
            }
          });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].value, "Not allowed to open url tel:1");
  EXPECT_TRUE(replies[1].ok);
  EXPECT_THAT(asked, ::testing::ElementsAre("tel:1", "https://a.test/"));
  // Only the https address passes https_only, so "tel:1" never reaches the system.
  EXPECT_THAT(recorder.opened, ::testing::ElementsAre("https://a.test/"));
}

// The three origins differ from the granted page by scheme, by a host that only starts like the
// granted host and port, and by host; each is refused by the ACL although the scope allows
// everything.
TEST(OpenUrlCommand, RefusedPageCallNeverReachesTheSystem) {
  for (const char* from : {"http://granted.test/page", "https://granted.test:8443.evil.test/", "https://ads.test/"}) {
    SCOPED_TRACE(from);
    Recorder recorder;
    auto outcome = call(recorder, allow_all, "plugin:opener|open_url", nlohmann::json{{"url", "https://x.test/"}},
                        from);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.value, "Command plugin:opener|open_url not allowed by ACL");
    EXPECT_TRUE(recorder.opened.empty());
  }
}

// open_path is not one of this component's commands, so the engine answers "not found" and neither
// list changes.
TEST(OpenerCommands, OthersAreNotTheOpeners) {
  Recorder recorder;
  auto outcome = call(recorder, allow_all, "plugin:opener|open_path", nlohmann::json{{"path", "/"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.value, "Command plugin:opener|open_path not found");
  EXPECT_TRUE(recorder.opened.empty());
  EXPECT_TRUE(recorder.revealed.empty());
}

// Builds a folder holding a file with a space in its name and, where symlinks can be made, a link
// to a path that does not exist; links_ records whether the link was made.
class OpenerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "folder" / "saved file.txt") << "x";
    links_ = velmor::test_support::make_symlink(root_ / "nowhere", root_ / "dangling");
  }
  bool links_ = false;
  velmor::test_support::TempFolder temp_;
  // Declared after temp_, so temp_ is already built when root_ takes its path.
  const fs::path root_ = temp_.path();
};

TEST_F(OpenerFiles, RevealCommandByTable) {
  struct Case {
    const char* label;
    framework::InvokeBody args;
    Result<void> system;
    bool ok;
    nlohmann::json value;
    std::vector<fs::path> revealed;
  };
  const fs::path file = root_ / "folder" / "saved file.txt";
  // Reveal checks existence itself: a missing or empty path fails with "path doesn't exist" before
  // the system is called, while a dangling link counts because the link itself exists.
  const std::vector<Case> cases = {
      {"existing file", nlohmann::json{{"path", file.string()}}, {}, true, nullptr, {file}},
      {"existing folder", nlohmann::json{{"path", (root_ / "folder").string()}}, {}, true, nullptr, {root_ / "folder"}},
      {"a link is shown itself, even when it leads nowhere",
       nlohmann::json{{"path", (root_ / "dangling").string()}},
       {},
       true,
       nullptr,
       {root_ / "dangling"}},
      {"missing file",
       nlohmann::json{{"path", (root_ / "folder" / "gone.txt").string()}},
       {},
       false,
       "path doesn't exist",
       {}},
      {"empty path", nlohmann::json{{"path", ""}}, {}, false, "path doesn't exist", {}},
      {"system failure text",
       nlohmann::json{{"path", file.string()}},
       fail("no file manager"),
       false,
       "no file manager",
       {file}},
      {"no path",
       nlohmann::json{{"url", file.string()}},
       {},
       false,
       "invalid args `path` for command `reveal_item_in_dir`: command reveal_item_in_dir missing required key path",
       {}},
      {"path not a string",
       nlohmann::json{{"path", nlohmann::json::array({file.string()})}},
       {},
       false,
       "invalid args `path` for command `reveal_item_in_dir`: invalid type: sequence, expected a string",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Skips the dangling-link row on systems where the fixture could not create the link.
    if (!links_ && std::string_view(c.label).starts_with("a link")) continue;  // none on this system
    Recorder recorder;
    recorder.reveal_result = c.system;
    // A null scope is passed on purpose: reveal_item_in_dir works without any scope, unlike
    // open_url.
    auto outcome = call(recorder, nullptr, "plugin:opener|reveal_item_in_dir", c.args);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(recorder.revealed, c.revealed);
    EXPECT_TRUE(recorder.opened.empty());
  }
}

// Native calls go through the app handle: a scope that refuses everything still lets open_url pass
// an ftp address, but reveal still fails for a missing path.
TEST_F(OpenerFiles, NativeOperationsSkipTheScopeButNotTheExistenceTest) {
  Recorder recorder;
  // Each optional stays empty if the callback never ran, which the ASSERT below catches before any
  // dereference.
  std::optional<Result<void>> opened, missing, revealed;
  run_app({recorder.system(), [](std::string_view, std::optional<std::string_view>) { return fail("refused"); }},
          granting_context(), granted_page,
          [&](framework::headless::Engine&, const std::string&, const framework::AppHandle& app) {
            opened = opener::open_url(app, "ftp://anything.test/");
            missing = opener::reveal_item_in_dir(app, root_ / "gone");
            revealed = opener::reveal_item_in_dir(app, root_ / "folder" / "saved file.txt");
          });
  ASSERT_TRUE(opened && missing && revealed);
  EXPECT_TRUE(opened->has_value());
  EXPECT_EQ(missing->error().text, "path doesn't exist");
  EXPECT_TRUE(revealed->has_value());
  EXPECT_THAT(recorder.opened, ::testing::ElementsAre("ftp://anything.test/"));
  EXPECT_THAT(recorder.revealed, ::testing::ElementsAre(root_ / "folder" / "saved file.txt"));
}

}  // namespace
