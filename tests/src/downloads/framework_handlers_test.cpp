// The shell's handlers wired into the framework, driven through the headless
// engine as the webview would drive them.
#include "src/downloads/framework_handlers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/base64/base64.hpp"
#include "src/navigation/framework_handler.hpp"
#include "tests/support/temp_folder.hpp"

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using framework::AppHandle;
using framework::headless::Engine;
using test_support::read_file;
using test_support::TempFolder;

struct ShellFixture : ::testing::Test {
  TempFolder downloads;
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::vector<fs::path> revealed;
  std::vector<std::string> opened;
  std::string key;

  FolderSources folders() const {
    return {.downloads = [p = downloads.path()] { return std::optional<fs::path>(p); },
            .profile = [] { return std::optional<fs::path>(); },
            .temp = [] { return fs::path(); }};
  }

  void run(std::function<void(Engine&)> driver) {
    const RevealWithApp reveal = [this](const AppHandle&, const fs::path& p) { revealed.push_back(p); };
    framework::Builder builder;
    builder.command_handler(make_shell_command_handler(reveal, folders()));
    builder.setup([this, reveal](AppHandle& app) -> Result<void> {
      auto address = url::parse("https://velmor.ai/");
      framework::WindowBuilder window(app, "main", *address);
      window.on_navigation(navigation::make_navigation_handler(
          app, [this](const AppHandle&, const std::string& a) { opened.push_back(a); }));
      window.on_download(make_download_event_handler(app, reveal, folders()));
      auto built = window.build();
      if (!built) return fail(built.error().text);
      return {};
    });
    key = builder.bridge_key();
    framework::FrameworkContext context;
    context.identifier = "ai.velmor.test";
    context.access_test = [](std::string_view command, std::string_view, std::string_view window,
                             const url::Url& caller) -> Result<void> {
      if (window == "main" && caller.scheme() == "https" && caller.host() == "velmor.ai") return {};
      return fail("Command " + std::string(command) + " not allowed by ACL");
    };
    auto app = std::move(builder).build(std::move(context), engine);
    ASSERT_TRUE(app.has_value()) << app.error().text;
    engine->driver = std::move(driver);
    try {
      framework::run(std::move(*app));
    } catch (const framework::headless::ProcessEnded&) {
    }
  }

  framework::headless::Reply call(Engine& e, nlohmann::json args, const std::string& command = "save_download") {
    return e.call("main", key, command, std::move(args), "https://velmor.ai/page");
  }
};

TEST_F(ShellFixture, SaveDownloadResolvesWithThePathAndRevealsTheFile) {
  run([&](Engine& e) {
    const auto reply = call(e, {{"name", "../a/report.pdf"}, {"data", "AIDw/w=="}});
    ASSERT_TRUE(reply.answered);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, (downloads.path() / "report.pdf").string());
  });
  EXPECT_EQ(read_file(downloads.path() / "report.pdf"), std::string("\x00\x80\xF0\xFF", 4));
  EXPECT_EQ(revealed, std::vector<fs::path>{downloads.path() / "report.pdf"});
}

TEST_F(ShellFixture, SaveDownloadFailuresRejectWithPlainText) {
  run([&](Engine& e) {
    const auto bad_args = call(e, {{"name", 5}, {"data", nullptr}});
    EXPECT_FALSE(bad_args.ok);
    EXPECT_EQ(bad_args.value,
              "invalid args `name` for command `save_download`: invalid type: integer `5`, expected a string");
    const auto bytes = e.call("main", key, "save_download", std::vector<std::uint8_t>{1}, "https://velmor.ai/");
    EXPECT_EQ(bytes.value,
              "invalid args `name` for command `save_download`: command save_download expected a value for key name "
              "but the IPC call used a bytes payload");
    const auto bad_data = call(e, {{"name", "x"}, {"data", "QQ"}});
    EXPECT_FALSE(bad_data.ok);
    EXPECT_EQ(bad_data.value, "Invalid padding");
    const auto refused = e.call("main", key, "save_download", nlohmann::json{{"name", "x"}, {"data", ""}},
                                "http://velmor.ai/");
    EXPECT_EQ(refused.value, "Command save_download not allowed by ACL");
    const auto unknown = call(e, {{"name", "x"}, {"data", ""}}, "save_file");
    EXPECT_EQ(unknown.value, "Command save_file not found");
  });
  EXPECT_TRUE(fs::is_empty(downloads.path()));
  EXPECT_TRUE(revealed.empty());
}

TEST_F(ShellFixture, WebviewDownloadsGoToTheDownloadsFolderAndCompletedOnesAreRevealed) {
  downloads.write("q3.pdf", "older");
  run([&](Engine& e) {
    EXPECT_EQ(e.start_download("main", "https://velmor.ai/reports/q3.pdf?x=1", "/elsewhere/report.pdf"),
              downloads.path() / "q3 (2).pdf");
    EXPECT_EQ(e.start_download("main", "blob:https://velmor.ai/77", "/elsewhere/named.txt"),
              downloads.path() / "velmor-download");
    e.finish_download("main", "https://velmor.ai/reports/q3.pdf", downloads.path() / "q3 (2).pdf", true);
    e.finish_download("main", "https://velmor.ai/broken", std::nullopt, false);
  });
  EXPECT_EQ(revealed, std::vector<fs::path>{downloads.path() / "q3 (2).pdf"});
  EXPECT_EQ(read_file(downloads.path() / "q3.pdf"), "older");
}

TEST_F(ShellFixture, NavigationsOffTheProductHostAreHandedToTheSystem) {
  run([&](Engine& e) {
    EXPECT_TRUE(e.navigate("main", "https://app.velmor.ai/x"));
    EXPECT_FALSE(e.navigate("main", "HTTPS://Example.com/a b"));
    EXPECT_TRUE(e.navigate("main", "about:blank"));
  });
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a%20b"});
}

}  // namespace
}  // namespace velmor::downloads
