// The whole update run on the headless engine against a local HTTPS server.

#include "src/update_task/update_task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "components/updater/component.hpp"
#include "context/package_details.hpp"
#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "framework/window.hpp"
#include "tests/components/updater/test_server.hpp"

namespace velmor::shell {
namespace {

using test_support::MinisignKey;
using test_support::TempFolder;
using test_support::TestPki;
using test_support::UpdateServer;
using test_support::write_file;

// Written to setup.exe and signed in SetUpTestSuite. The successful run must start a file with
// exactly these bytes.
const std::string installer = "MZ installer of version two";

// Thrown by the end_process stub so that run_update_task unwinds back to the test instead of
// ending the test process. The catching code records the code.
struct Ended {
  int code;
};

class UpdateRun : public testing::Test {
 protected:
  // Builds the CA, served folder, keys and signed files once for the whole suite. An exception is
  // kept in setup_error_, and SetUp then fails every test with it.
  static void SetUpTestSuite() {
    try {
      pki_ = new TestPki();
      dir_ = new TempFolder();
      key_ = new MinisignKey(dir_->path(), "release");
      other_ = new MinisignKey(dir_->path(), "other");
      write_file(dir_->path() / "setup.exe", installer);
      good_ = new std::string(test_support::b64(key_->sign(dir_->path() / "setup.exe", false)));
      // Signs the same installer with the second key, so the signature does not match key_'s
      // public key in the settings.
      foreign_ = new std::string(test_support::b64(other_->sign(dir_->path() / "setup.exe", true)));
      // A well-signed archive whose entry climbs out of the update folder.
      write_file(dir_->path() / "entries.json", R"([{"name": "../escaped.exe", "data": "MZ"}])");
      const char* source = std::getenv("VELMOR_SOURCE_DIR");
      // The helper script builds climb.zip from entries.json, whose single entry name starts with
      // "../".
      test_support::run("python3 \"" + std::string(source ? source : ".") + "/tests/components/updater/make_zip.py\" " +
                        test_support::quoted(dir_->path() / "climb.zip") + " " +
                        test_support::quoted(dir_->path() / "entries.json"));
      // The archive is signed by the trusted key, so only the entry-path check can refuse it.
      climb_ = new std::string(test_support::b64(key_->sign(dir_->path() / "climb.zip", false)));
      write_file(dir_->path() / "page.html", "<html></html>");
      // A valid signature of page.html. bad-signature.json reuses it for setup.exe, where it does
      // not match the file.
      page_ = new std::string(test_support::b64(key_->sign(dir_->path() / "page.html", false)));
      server_ = new UpdateServer(*pki_, dir_->path());
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  void SetUp() override {
    if (!setup_error_.empty()) FAIL() << "fixture: " << setup_error_;
  }
  static void TearDownTestSuite() {
    // server_ is deleted first because it serves files from dir_.
    delete server_;
    delete page_;
    delete climb_;
    delete foreign_;
    delete good_;
    delete other_;
    delete key_;
    delete dir_;
    delete pki_;
  }

  // Writes a manifest into the served folder with one platform entry, windows-x86_64-nsis, whose
  // URL points back at the local server.
  static void put_manifest(const std::string& name, const std::string& version, const std::string& download,
                           const std::string& signature) {
    nlohmann::json m = {
        {"version", version},
        {"platforms", {{"windows-x86_64-nsis", {{"url", server_->url(download)}, {"signature", signature}}}}}};
    write_file(dir_->path() / name, m.dump());
  }

  // Builds the application with the updater component and runs the update on this thread.
  void run(const nlohmann::json& endpoints, bool system_store = false) {
    framework::Builder builder;
    builder.component(updater::make_updater_component());
    // The current version, 1.1.2, is what a manifest version is compared against. same.json
    // therefore offers nothing newer.
    builder.manage(context::PackageDetails{"Velmor AI", *semver::parse("1.1.2"), "", "", "velmor-desktop"});
    framework::FrameworkContext context;
    context.identifier = "ai.velmor.test";
    context.component_settings = {{"updater", {{"endpoints", endpoints}, {"pubkey", key_->pubkey_text()}}}};
    auto app = std::move(builder).build(std::move(context), std::make_shared<framework::headless::Engine>());
    ASSERT_TRUE(app) << app.error().text;

    UpdateTaskOptions options;
    // The test CA is trusted only through this bundle. With system_store the server certificate
    // must be refused.
    if (!system_store) options.client.ca_bundle = pki_->ca();
    // Reports every environment variable as unset, so nothing from the test's environment reaches
    // the client.
    options.client.env = [](std::string_view) { return std::optional<std::string>(); };
    options.install.temp_dir = [this] { return temp_.path(); };
    // Records the launch instead of starting a process.
    options.install.start = [this](const std::string& program, const std::string& parameters) {
      started_.emplace_back(program, parameters);
    };
    options.install.end_process = [](int code) { throw Ended{code}; };
    try {
      run_update_task(app->handle(), options);
    } catch (const Ended& e) {
      ended_ = e.code;
    }
  }

  // The server's request log accumulates across cases and tests, so callers compare counts taken
  // before and after.
  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) n += r["path"] == path ? 1u : 0u;
    return n;
  }
  bool temp_empty() const { return std::filesystem::is_empty(temp_.path()); }

  static inline std::string setup_error_;
  static inline TestPki* pki_ = nullptr;
  static inline TempFolder* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  static inline std::string* good_ = nullptr;
  static inline std::string* foreign_ = nullptr;
  static inline std::string* climb_ = nullptr;
  static inline std::string* page_ = nullptr;
  static inline UpdateServer* server_ = nullptr;

  // Each test gets a fresh folder. FailuresEndTheRunQuietly reuses it across all its cases, so
  // every case must leave it empty.
  TempFolder temp_;
  std::vector<std::pair<std::string, std::string>> started_;
  std::optional<int> ended_;
};

TEST_F(UpdateRun, NewerReleaseIsInstalledAndTheProcessEnds) {
  put_manifest("newer.json", "2.0.0", "/files/setup.exe", *good_);
  run({server_->url("/files/newer.json")});
  EXPECT_EQ(ended_, 0);
  ASSERT_EQ(started_.size(), 1u);
  const std::filesystem::path program = started_[0].first;
  EXPECT_EQ(program.filename(), "Velmor AI-2.0.0-installer.exe");
  // The installer goes in a subfolder of temp_ whose name starts with the product name, the
  // version and "-updater-".
  EXPECT_TRUE(program.parent_path().filename().string().starts_with("Velmor AI-2.0.0-updater-"));
  EXPECT_EQ(test_support::read_file(program), installer);
  EXPECT_TRUE(started_[0].second.starts_with("/P /R /UPDATE /ARGS")) << started_[0].second;
}

TEST_F(UpdateRun, FailuresEndTheRunQuietly) {
  put_manifest("same.json", "1.1.2", "/files/same-setup.exe", *good_);
  put_manifest("missing.json", "2.0.0", "/status/404", *good_);
  put_manifest("foreign.json", "2.0.0", "/files/setup.exe", *foreign_);
  put_manifest("html.json", "2.0.0", "/files/page.html", *page_);
  put_manifest("bad-signature.json", "2.0.0", "/files/setup.exe", *page_);
  put_manifest("cut.json", "2.0.0", "/cut/setup.exe", *good_);
  put_manifest("far.json", "2.0.0", "/redirect/11/files/setup.exe", *good_);
  put_manifest("trusted.json", "2.0.0", "/files/setup.exe", *good_);
  struct Case {
    std::string name;
    nlohmann::json endpoints;
    std::string download_path;  // must see no request ("" when none applies)
    bool system_store = false;  // the test CA is not trusted
  };
  // download_path names a download that must not be requested. For example, with no newer version,
  // same-setup.exe is never fetched, and with an untrusted certificate, setup.exe is not.
  const std::vector<Case> cases = {
      {"no newer version", {server_->url("/files/same.json")}, "/files/same-setup.exe"},
      {"no endpoints", nlohmann::json::array(), ""},
      {"204", {server_->url("/status/204")}, ""},
      {"404 at the only endpoint", {server_->url("/status/404")}, ""},
      {"500", {server_->url("/status/500")}, ""},
      {"HTML under 200", {server_->url("/files/page.html")}, ""},
      {"11 redirects to the manifest", {server_->url("/redirect/11/files/trusted.json")}, ""},
      {"404 download", {server_->url("/files/missing.json")}, ""},
      {"11 redirects to the download", {server_->url("/files/far.json")}, ""},
      {"download body cut halfway", {server_->url("/files/cut.json")}, ""},
      {"signature of another file", {server_->url("/files/bad-signature.json")}, ""},
      {"signed by another key", {server_->url("/files/foreign.json")}, ""},
      {"well signed but not an installer", {server_->url("/files/html.json")}, ""},
      {"untrusted certificate", {server_->url("/files/trusted.json")}, "/files/setup.exe", true},
  };
  for (const auto& c : cases) {
    // The untrusted-certificate case runs only when test_support reports that the system store is
    // checked.
    if (c.system_store && !test_support::system_store_is_checked()) continue;
    started_.clear();
    ended_.reset();
    const std::size_t before = server_->requests().size();
    const std::size_t downloads_before = c.download_path.empty() ? 0 : requests_for(c.download_path);
    run(c.endpoints, c.system_store);
    EXPECT_FALSE(ended_.has_value()) << c.name;
    EXPECT_TRUE(started_.empty()) << c.name;
    EXPECT_TRUE(temp_empty()) << c.name << ": nothing may be written";
    // Guards against an archive entry written beside the temp folder.
    EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path() / "escaped.exe")) << c.name;
    if (!c.download_path.empty()) {
      EXPECT_EQ(requests_for(c.download_path), downloads_before) << c.name;
    }
    if (c.endpoints.empty()) {
      // With no endpoints, the run must send no request at all.
      EXPECT_EQ(server_->requests().size(), before) << c.name;
    }
  }
}

TEST_F(UpdateRun, ArchiveEntryOutsideTheFolderIsRefused) {
  put_manifest("climb.json", "2.0.0", "/files/climb.zip", *climb_);
  run({server_->url("/files/climb.json")});
  EXPECT_FALSE(ended_.has_value());
  EXPECT_TRUE(started_.empty());
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "escaped.exe"));
  EXPECT_FALSE(std::filesystem::exists(temp_.path().parent_path() / "escaped.exe"));
  // Entries in subfolders of temp_ are allowed only if they are empty.
  for (const auto& folder : std::filesystem::directory_iterator(temp_.path())) {
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << folder.path();
  }
}

TEST_F(UpdateRun, HideRequestsArePostedToTheUiThreadWithoutWaiting) {
  put_manifest("hide.json", "2.0.0", "/files/setup.exe", *good_);
  auto engine = std::make_shared<framework::headless::Engine>();
  framework::Builder builder;
  builder.component(updater::make_updater_component());
  builder.manage(context::PackageDetails{"Velmor AI", *semver::parse("1.1.2"), "", "", "velmor-desktop"});
  std::optional<framework::AppHandle> handle;
  // The setup callback captures the handle and builds a "main" window that the updater is expected
  // to hide.
  builder.setup([&handle](framework::AppHandle& app) -> Result<void> {
    handle = app;
    auto url = url::parse("https://velmor.ai/");
    auto built = framework::WindowBuilder(app, "main", *url).build();
    if (!built) return fail(built.error().text);
    return {};
  });
  framework::FrameworkContext context;
  context.identifier = "ai.velmor.test";
  context.component_settings = {
      {"updater", {{"endpoints", {server_->url("/files/hide.json")}}, {"pubkey", key_->pubkey_text()}}}};
  auto app = std::move(builder).build(std::move(context), engine);
  ASSERT_TRUE(app) << app.error().text;

  UpdateTaskOptions options;
  options.client.ca_bundle = pki_->ca();
  options.client.env = [](std::string_view) { return std::optional<std::string>(); };
  options.install.temp_dir = [this] { return temp_.path(); };
  options.install.start = [this](const std::string& program, const std::string& parameters) {
    started_.emplace_back(program, parameters);
  };
  options.install.end_process = [](int code) { throw Ended{code}; };

  bool visible_after_run = false;
  bool visible_after_posts = true;
  // The driver runs the update on a worker thread and joins it. The window must still be visible
  // then, which shows the hide was posted rather than waited for. run_posted applies it, after
  // which the window must be hidden.
  engine->driver = [&](framework::headless::Engine& e) {
    std::thread worker([&] {
      try {
        run_update_task(*handle, options);
      } catch (const Ended& ended) {
        ended_ = ended.code;
      }
    });
    worker.join();
    visible_after_run = e.window("main")->visible;
    e.run_posted();
    visible_after_posts = e.window("main")->visible;
  };
  try {
    // The headless run may end by throwing ProcessEnded, which is not a failure here.
    framework::run(std::move(*app));
  } catch (const framework::headless::ProcessEnded&) {
  }
  EXPECT_EQ(ended_, 0);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_TRUE(visible_after_run) << "the run must not wait for the UI thread";
  EXPECT_FALSE(visible_after_posts);
}

// Settings are validated when Builder::build runs. An https endpoint builds, with one endpoint and
// empty headers in UpdaterState. An http endpoint or a non-URL fails with an error naming
// "updater".
TEST(UpdaterComponent, SettingsAreCheckedWhenTheApplicationIsBuilt) {
  struct Case {
    std::string name;
    nlohmann::json section;
    bool builds;
  };
  const std::vector<Case> cases = {
      {"https endpoint", {{"endpoints", {"https://velmor.ai/desktop/latest.json"}}, {"pubkey", "K"}}, true},
      {"http endpoint", {{"endpoints", {"http://velmor.ai/desktop/latest.json"}}, {"pubkey", "K"}}, false},
      {"endpoint not a URL", {{"endpoints", {"::"}}, {"pubkey", "K"}}, false},
  };
  for (const auto& c : cases) {
    framework::Builder builder;
    builder.component(updater::make_updater_component());
    framework::FrameworkContext context;
    context.identifier = "ai.velmor.test";
    context.component_settings = {{"updater", c.section}};
    auto app = std::move(builder).build(std::move(context), std::make_shared<framework::headless::Engine>());
    ASSERT_EQ(app.has_value(), c.builds) << c.name;
    if (c.builds) {
      const auto* state = app->handle().try_state<updater::UpdaterState>();
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state->settings.endpoints.size(), 1u);
      EXPECT_TRUE(state->headers.empty());
    } else {
      EXPECT_NE(app.error().text.find("\"updater\""), std::string::npos) << app.error().text;
    }
  }
  framework::Builder builder;
  builder.component(updater::make_updater_component());
  framework::FrameworkContext context;
  // No identifier is set here. The test then pins the full error text for an http endpoint,
  // including updater::insecure_endpoint_error.
  context.component_settings = {{"updater", {{"endpoints", {"http://velmor.ai/x"}}, {"pubkey", "K"}}}};
  auto refused = std::move(builder).build(std::move(context), std::make_shared<framework::headless::Engine>());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "PluginInitialization(\"updater\", \"Error deserializing 'plugins.updater': " +
                                      std::string(updater::insecure_endpoint_error) + "\")");
}

}  // namespace
}  // namespace velmor::shell
