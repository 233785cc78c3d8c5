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

#ifdef _WIN32
#include <windows.h>

#include "platform/desktop.hpp"
#include "platform/os_error.hpp"
#include "platform/windows/file_calls.hpp"
#include "platform/windows/shell_calls.hpp"
#include "platform/windows/wide.hpp"
#include "tests/support/windows.hpp"
#endif

namespace velmor::downloads {
namespace {

namespace fs = std::filesystem;
using framework::AppHandle;
using framework::headless::Engine;
using test_support::read_file;
using test_support::TempFolder;

// Each test gets its own downloads folder and headless engine. The reveals and opened addresses
// are recorded so the test can check them after run returns.
struct ShellFixture : ::testing::Test {
  TempFolder downloads;
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::vector<fs::path> revealed;
  std::vector<std::string> opened;
  // Filled by run from the builder. Every IPC call must present it.
  std::string key;
  // Run after the reveal is recorded, as the product's own reveal would run.
  RevealWithApp reveal_also;

  // Only the downloads source is set. The profile source gives nothing and the temporary source
  // gives an empty path, so no file can land outside the test folder.
  FolderSources folders() const {
    return {.downloads = [p = downloads.path()] { return std::optional<fs::path>(p); },
            .profile = [] { return std::optional<fs::path>(); },
            .temp = [] { return fs::path(); }};
  }

  // Builds the app with the shell command handler and one window "main" carrying the navigation
  // and download handlers, then hands the driver to the engine. The driver runs inside
  // framework::run.
  void run(std::function<void(Engine&)> driver) {
    // Records each reveal before forwarding it to reveal_also, so a test sees the reveal even when
    // the forwarded call fails.
    const RevealWithApp reveal = [this](const AppHandle& app, const fs::path& p) {
      revealed.push_back(p);
      if (reveal_also) reveal_also(app, p);
    };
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
    // Read before std::move(builder) is passed to build, which consumes the builder.
    key = builder.bridge_key();
    framework::FrameworkContext context;
    context.identifier = "ai.velmor.test";
    // Admits only window "main" with an https caller at that host. The refusal text is the one
    // checked for the http caller.
    context.access_test = [](std::string_view command, std::string_view, std::string_view window,
                             const url::Url& caller) -> Result<void> {
      if (window == "main" && caller.scheme() == "https" && caller.host() == "velmor.ai") return {};
      return fail("Command " + std::string(command) + " not allowed by ACL");
    };
    auto app = std::move(builder).build(std::move(context), engine);
    ASSERT_TRUE(app.has_value()) << app.error().text;
    engine->driver = std::move(driver);
    // The headless engine ends the process by throwing ProcessEnded; catching it lets the test go
    // on to its checks after run.
    try {
      framework::run(std::move(*app));
    } catch (const framework::headless::ProcessEnded&) {
    }
  }

  // Sends from an https page on the admitted host, so access_test passes unless a test calls
  // e.call directly.
  framework::headless::Reply call(Engine& e, nlohmann::json args, const std::string& command = "save_download") {
    return e.call("main", key, command, std::move(args), "https://velmor.ai/page");
  }
};

TEST_F(ShellFixture, SaveDownloadResolvesWithThePathAndRevealsTheFile) {
  run([&](Engine& e) {
    // The name is cut to its last component, and the base64 data decodes to the four bytes read
    // back at the end. The reply carries the full saved path.
    const auto reply = call(e, {{"name", "../a/report.pdf"}, {"data", "AIDw/w=="}});
    ASSERT_TRUE(reply.answered);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, (downloads.path() / "report.pdf").string());
  });
  EXPECT_EQ(read_file(downloads.path() / "report.pdf"), std::string("\x00\x80\xF0\xFF", 4));
  EXPECT_EQ(revealed, std::vector<fs::path>{downloads.path() / "report.pdf"});
}

// Each failure is answered with a text value. Nothing may be written or revealed.
TEST_F(ShellFixture, SaveDownloadFailuresRejectWithPlainText) {
  run([&](Engine& e) {
    const auto bad_args = call(e, {{"name", 5}, {"data", nullptr}});
    EXPECT_FALSE(bad_args.ok);
    EXPECT_EQ(bad_args.value,
              "invalid args `name` for command `save_download`: invalid type: integer `5`, expected a string");
    // A bytes payload instead of JSON fails argument decoding for `name`.
    const auto bytes = e.call("main", key, "save_download", std::vector<std::uint8_t>{1}, "https://velmor.ai/");
    EXPECT_EQ(bytes.value,
              "invalid args `name` for command `save_download`: command save_download expected a value for key name "
              "but the IPC call used a bytes payload");
    const auto bad_data = call(e, {{"name", "x"}, {"data", "QQ"}});
    EXPECT_FALSE(bad_data.ok);
    EXPECT_EQ(bad_data.value, "Invalid padding");
    // An http caller is refused by access_test before the handler runs.
    const auto refused = e.call("main", key, "save_download", nlohmann::json{{"name", "x"}, {"data", ""}},
                                "http://velmor.ai/");
    EXPECT_EQ(refused.value, "Command save_download not allowed by ACL");
    const auto unknown = call(e, {{"name", "x"}, {"data", ""}}, "save_file");
    EXPECT_EQ(unknown.value, "Command save_file not found");
  });
  EXPECT_TRUE(fs::is_empty(downloads.path()));
  EXPECT_TRUE(revealed.empty());
}

// A q3.pdf already exists, so the webview download gets "q3 (2).pdf". The name comes from the
// address without its query, not from the engine's suggested path. A blob: address gives the
// fallback name. Only the finished download that succeeded is revealed, and the older file stays
// unchanged.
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

// navigate returns true for addresses kept in the webview. The other host is handed to the opener
// in normalized form, with scheme and host lowercased and the space escaped.
TEST_F(ShellFixture, NavigationsOffTheProductHostAreHandedToTheSystem) {
  run([&](Engine& e) {
    EXPECT_TRUE(e.navigate("main", "https://app.velmor.ai/x"));
    EXPECT_FALSE(e.navigate("main", "HTTPS://Example.com/a b"));
    EXPECT_TRUE(e.navigate("main", "about:blank"));
  });
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/a%20b"});
}

#ifdef _WIN32
// The system's own text for a code, straight from its message table.
std::string system_text(DWORD code) {
  wchar_t buffer[512] = {};
  // On failure FormatMessageW returns 0, which leaves the text empty.
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                        buffer, 512, nullptr);
  std::wstring text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  return platform::wide::to_utf8(text);
}

// A Downloads folder whose access list allows no new files: the creation of
// the file is refused with ERROR_ACCESS_DENIED. Wine maps access to the Unix
// permission bits, which root passes by, so the refusal is made by the seam.
struct DeniedFolder : ShellFixture {
  // Saves both seams, then makes every new-file creation record its name and disposition and fail
  // with access denied. The shell seams only count calls. reveal_also runs the real
  // reveal_in_folder, so shell_calls shows whether a reveal reached the shell.
  void SetUp() override {
    saved_files_ = platform::win::file_calls();
    saved_shell_ = platform::win::shell_calls();
    created.clear();
    shell_calls = 0;
    platform::win::file_calls().create_new = [](LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                                                DWORD, HANDLE) -> HANDLE {
      created.push_back({name, disposition});
      ::SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    };
    platform::win::shell_calls() = {.execute = [](SHELLEXECUTEINFOW*) -> BOOL { return ++shell_calls, TRUE; },
                                    .open_folder_and_select = [](PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY,
                                                                 DWORD) -> HRESULT { return ++shell_calls, S_OK; },
                                    .message_box = [](HWND, LPCWSTR, LPCWSTR, UINT) { return ++shell_calls, IDOK; }};
    reveal_also = [](const AppHandle&, const fs::path& p) { (void)platform::reveal_in_folder(p); };
  }
  // Restores the seams so later tests use the real calls.
  void TearDown() override {
    platform::win::file_calls() = saved_files_;
    platform::win::shell_calls() = saved_shell_;
  }

  struct Created {
    std::wstring name;
    DWORD disposition;
  };
  // The seam lambdas capture nothing, so they reach the recorded state through these statics.
  // SetUp resets the statics before each test.
  static inline std::vector<Created> created;
  static inline int shell_calls = 0;

 private:
  platform::win::FileCalls saved_files_;
  platform::win::ShellCalls saved_shell_;
};

TEST_F(DeniedFolder, SaveDownloadRejectsWithTheSystemsTextAndRevealsNothing) {
  run([&](Engine& e) {
    const auto reply = call(e, {{"name", "report.pdf"}, {"data", "AIDw/w=="}});
    ASSERT_TRUE(reply.answered);
    EXPECT_FALSE(reply.ok);
    // The reply is the system's text for code 5 followed by " (os error 5)", the same text that
    // os_error_text produces.
    EXPECT_EQ(reply.value, system_text(ERROR_ACCESS_DENIED) + " (os error 5)");
    EXPECT_EQ(reply.value, platform::os_error_text(ERROR_ACCESS_DENIED));
    // Wine's message table has texts of its own: "Access denied. (os error 5)".
    EXPECT_EQ(reply.value,
              test_support::running_under_wine() ? "Access denied. (os error 5)" : "Access is denied. (os error 5)");
  });
  // One new file was asked for, under the first free name, and refused.
  ASSERT_EQ(created.size(), 1U);
  // A single CREATE_NEW attempt under the first free name, with no retry under another name after
  // the refusal.
  EXPECT_EQ(created[0].disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_TRUE(created[0].name.ends_with(L"\\report.pdf")) << platform::wide::to_utf8(created[0].name);
  EXPECT_TRUE(fs::is_empty(downloads.path()));
  EXPECT_TRUE(revealed.empty());
  EXPECT_EQ(shell_calls, 0) << "nothing is handed to the shell";
}

// The recorders stand in for the shell: a saved file does reach it.
TEST_F(DeniedFolder, TheRecordersSeeTheRevealOfASavedFile) {
  // Puts the real CreateFileW back for this test only, so the save succeeds while the shell calls
  // are still counted.
  platform::win::file_calls().create_new = ::CreateFileW;
  run([&](Engine& e) {
    const auto reply = call(e, {{"name", "report.pdf"}, {"data", "AIDw/w=="}});
    EXPECT_TRUE(reply.ok) << reply.value;
  });
  EXPECT_EQ(revealed, std::vector<fs::path>{downloads.path() / "report.pdf"});
  // Exactly one shell call, made by reveal_in_folder for the saved file.
  EXPECT_EQ(shell_calls, 1);
}
#endif

}  // namespace
}  // namespace velmor::downloads
