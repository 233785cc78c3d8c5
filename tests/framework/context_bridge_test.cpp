/*
 * Checks that from_app_context turns the built app context into the framework's context. That
 * context carries the build identifier, name and version, a component settings object with one
 * entry for the updater, a 16 by 16 RGBA default window icon, and the access and URL-opening
 * tests. The second test builds an app on the headless engine and checks that a component's setup
 * already finds the package details as managed state.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "framework/context_bridge.hpp"
#include "framework/headless/headless_engine.hpp"
#include "lib/url/url.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::framework {
namespace {

TEST(ContextBridge, ExposesTheContextsSettingsIconAndTests) {
  FrameworkContext context = from_app_context(context::build_app_context({}));
  EXPECT_EQ(context.identifier, build::identifier);
  EXPECT_EQ(context.app_name, "Velmor AI");
  EXPECT_EQ(context.version, "1.1.2");
  ASSERT_TRUE(context.component_settings.is_object());
  EXPECT_EQ(context.component_settings.size(), 1u);
  EXPECT_TRUE(context.component_settings.contains("updater"));
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 16u);
  EXPECT_EQ(context.default_window_icon->height, 16u);
  EXPECT_EQ(context.default_window_icon->rgba.size(), 16u * 16u * 4u);
  ASSERT_TRUE(context.access_test && context.open_url_scope);

  const std::string host(build::product_host);
  struct Case {
    std::string command, window, url;
    bool allowed;
  };
  // Each case gives a command, the window it comes from and the caller's URL. Here an https caller
  // on the product host or a subdomain of it, in the main window, may run the opener and download
  // commands, while plain http, another window or the updater command is refused.
  for (const Case& c : {Case{"plugin:opener|open_url", "main", "https://" + host + "/chat", true},
                        Case{"save_download", "main", "https://sub." + host + "/", true},
                        Case{"save_download", "main", "http://" + host + "/", false},
                        Case{"save_download", "other", "https://" + host + "/", false},
                        Case{"plugin:updater|check", "main", "https://" + host + "/", false}}) {
    auto caller = url::parse(c.url);
    ASSERT_TRUE(caller.has_value()) << c.url;
    // The same window name fills both window arguments of the access test.
    auto verdict = context.access_test(c.command, c.window, c.window, *caller);
    EXPECT_EQ(verdict.has_value(), c.allowed) << c.command << " " << c.url;
    // The refusal text is checked only when a refusal is both expected and given, so a wrong
    // allowance fails on the has_value check above instead of reading error() from a success.
    if (!c.allowed && !verdict) {
      EXPECT_EQ(verdict.error().text, "Command " + c.command + " not allowed by ACL");
    }
  }

  // Opening URLs accepts https on another host and mailto, but refuses a file URL with a message
  // that names it.
  EXPECT_TRUE(context.open_url_scope("https://other.test/", std::nullopt).has_value());
  EXPECT_TRUE(context.open_url_scope("mailto:a@b.c", std::nullopt).has_value());
  auto refused = context.open_url_scope("file:///etc/passwd", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Not allowed to open url file:///etc/passwd");
}

TEST(ContextBridge, PackageDetailsAreManagedStateWhenComponentsStart) {
  std::string seen;
  Builder builder;
  // The setup records the app name it finds, so if the state were missing, seen would stay empty
  // and the check below would fail.
  builder.component(Component("reader").on_setup([&](AppHandle& app, const nlohmann::json&) -> Result<void> {
    if (const auto* package = app.try_state<context::PackageDetails>()) seen = package->app_name;
    return {};
  }));
  auto app = std::move(builder).build(from_app_context(context::build_app_context({})),
                                      std::make_shared<headless::Engine>());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(seen, "Velmor AI");
  app->discard();
}

}  // namespace
}  // namespace velmor::framework
