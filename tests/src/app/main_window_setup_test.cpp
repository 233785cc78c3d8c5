/*
 * Tests main_window_setup by building an app on the headless engine with the opener component and
 * that setup hook, then driving the engine from inside the running app. Setup::run swaps the
 * opener's system calls for fakes that record each address to open. It then hands the driver to
 * the engine and runs the app. It returns the code of the ProcessEnded thrown out of
 * framework::run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/app.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/core/panic.hpp"
#include "components/opener/opener.hpp"
#include "src/app/main_window_setup.hpp"
#include "src/page_scripts/page_scripts.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::shell {
namespace {

using framework::headless::Engine;

struct Setup : ::testing::Test {
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::vector<std::string> opened;

  int run(std::function<void(Engine&)> driver) {
    framework::Builder builder;
    opener::Options options;
    // Every open is recorded and then failed, so the tests see which addresses were handed out
    // without any browser starting.
    options.system.open = [this](std::string_view address) -> Result<void> {
      opened.emplace_back(address);
      return fail("no browser here");
    };
    options.system.reveal = [](const std::filesystem::path&) -> Result<void> { return {}; };
    builder.component(opener::component(std::move(options)));
    builder.setup(main_window_setup);
    auto app = std::move(builder).build(framework::FrameworkContext{}, engine);
    if (!app) throw std::runtime_error(app.error().text);
    // The driver is set after build and before run. The failing-setup test passes a null driver
    // because creating the window fails first.
    engine->driver = std::move(driver);
    try {
      framework::run(std::move(*app));
    } catch (const framework::headless::ProcessEnded& ended) {
      return ended.code;
    }
  }
};

TEST_F(Setup, BuildsWindowMainWithItsSettingsAndScriptsInOrder) {
  int code = run([](Engine& e) {
    ASSERT_EQ(e.created_labels(), std::vector<std::string>{"main"});
    const auto& spec = e.window("main")->spec;
    EXPECT_EQ(spec.url, "https://" + std::string(build::product_host) + "/");
    EXPECT_EQ(spec.title, "Velmor AI");
    EXPECT_EQ(spec.inner_size, (framework::LogicalSize{1280, 840}));
    EXPECT_EQ(spec.min_inner_size, (framework::LogicalSize{900, 600}));
    EXPECT_TRUE(spec.center);
    ASSERT_TRUE(spec.user_agent.has_value());
    EXPECT_EQ(*spec.user_agent, "Mozilla/5.0 (Windows) AppleWebKit/537.36 VelmorDesktop/1.1.2");
    // The user agent's version is fixed at 1.1.2, apart from build::version, and its length is
    // pinned at 60 characters.
    EXPECT_EQ(spec.user_agent->size(), 60u);
    // The bridge, the opener's link script, then the window's two.
    ASSERT_EQ(spec.scripts.size(), 4u);
    EXPECT_THAT(spec.scripts[0].source, ::testing::HasSubstr("__VELMOR__"));
    // The opener's link script is wrapped in an immediately invoked function. The last three
    // scripts run only in the main frame, and the bridge's frame setting is left unchecked.
    EXPECT_EQ(spec.scripts[1].source, "(function () { " + opener::external_link_script() + " })();");
    EXPECT_EQ(spec.scripts[2].source, page_scripts::offline_retry_script());
    EXPECT_EQ(spec.scripts[3].source, page_scripts::download_capture_script());
    EXPECT_TRUE(spec.scripts[1].main_frame_only && spec.scripts[2].main_frame_only && spec.scripts[3].main_frame_only);
    EXPECT_TRUE(spec.visible);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(Setup, NavigationKeepsTheProductHostsAndHandsOthersToTheOpener) {
  const std::string host(build::product_host);
  run([&](Engine& e) {
    // navigate returns true when the window keeps the navigation: the product host, its subdomains
    // even over http, and about:blank. A host that merely begins with the product host's name is
    // handed to the opener like any other.
    EXPECT_TRUE(e.navigate("main", "https://" + host + "/chat"));
    EXPECT_TRUE(e.navigate("main", "http://sub." + host + "/"));
    EXPECT_TRUE(e.navigate("main", "about:blank"));
    EXPECT_FALSE(e.navigate("main", "https://other.test/"));
    EXPECT_FALSE(e.navigate("main", "https://" + host + ".evil.test/"));
  });
  EXPECT_EQ(opened, (std::vector<std::string>{"https://other.test/", "https://" + host + ".evil.test/"}));
}

TEST_F(Setup, AWindowThatCannotBeBuiltFailsTheSetupStep) {
  engine->create_failure = "the webview cannot be created";
  try {
    run(nullptr);
    FAIL() << "no fatal error";
  } catch (const PanicUnwind& unwind) {
    // The engine's creation error reaches the panic message under the setup hook's prefix.
    EXPECT_EQ(unwind.message,
              "Failed to setup app: error encountered during setup hook: the webview cannot be created");
  }
}

}  // namespace
}  // namespace velmor::shell
