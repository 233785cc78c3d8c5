/*
 * Tests the AppContext built from the shipped literals. It covers the settings values, the
 * updater's component settings, the layout of the update public key, the package details, and the
 * default icon borrowed without a copy. It also covers the access-control table sizes, the empty
 * built-in asset set, two builds having equal contents but separate storage, and the panic a
 * rejected literal causes. Most tests share one static context from `shipped`; the panic tests
 * pass their own `ContextLiterals` and capture stderr.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/core/panic.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::context {
namespace {

// Built once, on first use, and shared by every test that only reads it.
const AppContext& shipped() {
  static const AppContext ctx = build_app_context(BuiltInAssets{});
  return ctx;
}

TEST(AppSettings, ValuesTheApplicationSets) {
  const AppSettings& s = shipped().settings;
  EXPECT_EQ(s.product_name, "Velmor AI");
  EXPECT_EQ(s.version, "1.1.2");
  EXPECT_EQ(s.identifier, "ai.velmor.desktop.shell");
  EXPECT_EQ(s.identifier.size(), 23u);
  EXPECT_EQ(s.packaging_section.bundle_icons,
            (std::vector<std::string>{"icons/icon.icns", "icons/icon.ico", "icons/icon.png"}));
  EXPECT_NE(s.packaging_section.webview_install_mode.kind, WebviewInstallMode::Kind::fixed_runtime);
  EXPECT_FALSE(s.packaging_section.webview_install_mode.fixed_runtime_folder.has_value());
}

TEST(AppSettings, DefaultsThatShapeTheRun) {
  const AppSettings& s = shipped().settings;
  EXPECT_TRUE(s.app_section.windows.empty()) << "the framework must create no window by itself";
  EXPECT_FALSE(s.app_section.security.freeze_prototype);
  EXPECT_FALSE(s.app_section.with_global_page_api);
  EXPECT_FALSE(s.app_section.security.content_security_policy.has_value());
  EXPECT_FALSE(s.app_section.security.dev_content_security_policy.has_value());
  EXPECT_FALSE(s.app_section.security.extra_response_headers.has_value());
  EXPECT_FALSE(s.build_section.frontend_dist.has_value());
  EXPECT_FALSE(s.build_section.dev_url.has_value());
}

TEST(AppSettings, OnlyTheUpdaterHasComponentSettings) {
  const auto& components = shipped().settings.component_settings;
  ASSERT_EQ(components.size(), 1u);
  EXPECT_TRUE(components.contains("updater"));
  // Lookup is exact: another capitalisation, other component names and the empty key are all
  // absent.
  for (const char* other : {"opener", "window-state", "Updater", ""}) EXPECT_FALSE(components.contains(other)) << other;
}

TEST(AppSettings, UpdaterObject) {
  const nlohmann::json& updater = shipped().settings.component_settings.at("updater");
  ASSERT_TRUE(updater.is_object());
  std::vector<std::string> keys;
  // The keys come out sorted, as nlohmann::json's default object type keeps them.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(updater.at("windows"), nlohmann::json::parse(R"({"installMode":"passive"})"));
  // `dump` with no indent gives compact text, so the whole object, with its key as the build sets
  // it, must match character for character.
  EXPECT_EQ(updater.dump(), R"({"endpoints":["https://velmor.ai/desktop/latest.json"],"pubkey":")" +
                                std::string(build::update_pubkey) + R"(","windows":{"installMode":"passive"}})");
  for (const char* absent : {"installerArgs", "dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                             "dangerousAcceptInvalidHostnames"}) {
    EXPECT_FALSE(updater.contains(absent)) << absent;
    EXPECT_FALSE(updater.at("windows").contains(absent)) << absent;
  }
}

TEST(AppSettings, OneSecureEndpointOnTheProductHost) {
  const nlohmann::json& endpoints = shipped().settings.component_settings.at("updater").at("endpoints");
  ASSERT_TRUE(endpoints.is_array());
  ASSERT_EQ(endpoints.size(), 1u);
  std::string url = endpoints[0].get<std::string>();
  EXPECT_EQ(url, "https://" + std::string(build::product_host) + "/desktop/latest.json");
  EXPECT_TRUE(url.starts_with("https://"));
  EXPECT_TRUE(url.ends_with("/desktop/latest.json"));
  EXPECT_EQ(url, update_endpoint());
}

TEST(AppSettings, PublicKeyForm) {
  std::string key = shipped().settings.component_settings.at("updater").at("pubkey").get<std::string>();
  // 152 base64 characters decode to 152 / 4 × 3 = 114 bytes: two lines of 56 characters, each
  // ended by a newline at index 56 or 113.
  ASSERT_EQ(key.size(), 152u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
  auto text = base64::decode(key);
  ASSERT_TRUE(text.has_value()) << text.error().text;
  ASSERT_EQ(text->size(), 114u);
  std::string lines(text->begin(), text->end());
  ASSERT_EQ(lines[56], '\n');
  ASSERT_EQ(lines[113], '\n');
  std::string comment = lines.substr(0, 56), record_text = lines.substr(57, 56);
  ASSERT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
  // The comment line is 56 characters, so the text from index 40 leaves 16 hex digits, one pair
  // for each of the key id's 8 bytes.
  std::string key_id_hex = comment.substr(40);
  EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key_id_hex;

  auto record = base64::decode(record_text);
  ASSERT_TRUE(record.has_value()) << record.error().text;
  // 56 base64 characters decode to 42 bytes: two tag bytes, the 8-byte key id at indices 2 to 9,
  // and 32 bytes after it.
  ASSERT_EQ(record->size(), 42u);
  EXPECT_EQ((*record)[0], 'E');
  EXPECT_EQ((*record)[1], 'd');
  // The comment shows the 8-byte key id as a little-endian number in hex.
  std::string id;
  // Indices run from 9 down to 2, so the most significant byte of a little-endian id is printed
  // first. Id bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
  for (int i = 9; i >= 2; --i) {
    static constexpr char digits[] = "0123456789ABCDEF";
    id += digits[(*record)[static_cast<std::size_t>(i)] >> 4];
    id += digits[(*record)[static_cast<std::size_t>(i)] & 0xF];
  }
  EXPECT_EQ(id, key_id_hex);
}

TEST(PackageDetails, Values) {
  const PackageDetails& p = shipped().package;
  EXPECT_EQ(p.app_name, "Velmor AI");
  EXPECT_EQ(p.version.major, 1u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 2u);
  EXPECT_TRUE(p.version.pre.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(semver::to_string(p.version), "1.1.2");
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "Velmor AI desktop shell");
  EXPECT_EQ(p.description.size(), 23u);
  EXPECT_EQ(p.package_name, "velmor-desktop");
  EXPECT_EQ(p.package_name.size(), 14u);
  // The name is the context's own copy, not a view of the settings' text.
  EXPECT_NE(p.app_name.data(), shipped().settings.product_name->data());
}

TEST(AppContext, FieldsOutsideTheAccessControlData) {
  const AppContext& ctx = shipped();
  EXPECT_FALSE(ctx.reserved_buffer.has_value());
  EXPECT_FALSE(ctx.page_api_scripts.has_value());
  ASSERT_TRUE(ctx.default_window_icon.has_value());
  EXPECT_EQ(ctx.default_window_icon->width(), 16u);
  EXPECT_EQ(ctx.default_window_icon->height(), 16u);
  // 16 × 16 pixels of 4 bytes each makes 1024.
  EXPECT_EQ(ctx.default_window_icon->rgba().size(), 1024u);
  EXPECT_TRUE(ctx.default_window_icon->borrowed());
  // The context's icon points at the same pixel memory as `default_window_icon()`.
  EXPECT_EQ(ctx.default_window_icon->rgba().data(), default_window_icon().rgba().data()) << "no copy of the pixels";
  ASSERT_NE(ctx.assets, nullptr);
}

// The access-control data as one unit; its tables are tested with the permissions.
TEST(AppContext, AccessControlDataInPlace) {
  const permissions::AccessControl& acl = shipped().access_control;
  EXPECT_EQ(acl.manifests.size(), 14u);
  EXPECT_EQ(acl.allowed_commands.size(), 95u);
  EXPECT_TRUE(acl.denied_commands.empty());
  EXPECT_TRUE(acl.command_scopes.empty());
  EXPECT_TRUE(acl.command_scope_cache.empty());
  ASSERT_EQ(acl.component_scopes.size(), 1u);
  EXPECT_EQ(acl.component_scopes.begin()->first, "opener");
  EXPECT_TRUE(acl.app_manifest_present);
}

TEST(AppContext, ShippedAssetSetIsEmpty) {
  const BuiltInAssets& assets = *shipped().assets;
  int app = 0;
  // Each path, with or without a slash, must find no file and no page hashes.
  assets.prepare(app);
  for (const char* path : {"index.html", "", "/", "/index.html"}) {
    EXPECT_FALSE(assets.find_file(path).has_value()) << path;
    EXPECT_TRUE(assets.page_hashes(path).empty()) << path;
  }
  EXPECT_TRUE(assets.list_files().empty());
}

TEST(AppContext, BuildingTwiceGivesEqualContents) {
  AppContext a = build_app_context(BuiltInAssets{});
  AppContext b = build_app_context(BuiltInAssets{});
  EXPECT_EQ(a.settings.component_settings, b.settings.component_settings);
  EXPECT_EQ(a.settings.identifier, b.settings.identifier);
  EXPECT_EQ(a.settings.product_name, b.settings.product_name);
  EXPECT_EQ(a.settings.version, b.settings.version);
  EXPECT_EQ(a.settings.packaging_section.bundle_icons, b.settings.packaging_section.bundle_icons);
  EXPECT_EQ(a.package.app_name, b.package.app_name);
  EXPECT_EQ(a.package.version, b.package.version);
  EXPECT_TRUE(std::ranges::equal(a.default_window_icon->rgba(), b.default_window_icon->rgba()));
  // Equal contents but separate asset boxes and separate identifier storage show that nothing is
  // shared between builds.
  EXPECT_NE(a.assets.get(), b.assets.get()) << "each context owns its own box";
  // No two fields share a value.
  EXPECT_NE(a.settings.identifier.data(), b.settings.identifier.data());
}

TEST(AppContext, KeepsTheAssetSetItIsGiven) {
  // Static storage keeps the string views valid for as long as the asset set refers to them.
  static constexpr std::string_view shared_hashes[] = {"'sha256-abc'"};
  BuiltInAssets given({}, shared_hashes, {});
  AppContext ctx = build_app_context(given);
  EXPECT_EQ(ctx.assets->page_hashes("any.html"), std::vector<std::string_view>{"'sha256-abc'"});
}

struct BadVersion {
  std::string_view text;
  std::string_view parser_error;
};

TEST(AppContext, RejectedVersionPanicsAtTheGivenPlace) {
  const BadVersion cases[] = {
      {"1.1", "unexpected end of input while parsing patch version number"},
      {"", "empty string, expected a semantic version"},
      {"v1.1.2", "unexpected character 'v' while parsing major version number"},
      {"1.01.2", "invalid leading zero in minor version number"},
  };
  for (const auto& c : cases) {
    ContextLiterals literals{c.text, &permissions::shipped_policy_literals()};
    // The location is captured here and passed in, so the panic report must name this line and
    // column rather than a place inside the builder.
    const auto where = std::source_location::current();
    testing::internal::CaptureStderr();
    std::string message;
    try {
      build_app_context(BuiltInAssets{}, literals, where);
      ADD_FAILURE() << c.text << " was accepted";
    } catch (const PanicUnwind& unwind) {
      message = unwind.message;
    }
    std::string err = testing::internal::GetCapturedStderr();
    // The panic message wraps the parser's error text in the unwrap wording that
    // `required_result_failure` also produces.
    std::string expected = "called `Result::unwrap()` on an `Err` value: " + std::string(c.parser_error);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(message, required_result_failure(c.parser_error));
    std::string header = "panicked at tests/context/app_context_test.cpp:" + std::to_string(where.line()) + ":" +
                         std::to_string(where.column()) + ":\n" + expected + "\n";
    // Stderr must carry the "panicked at" header with this test's own location, followed by the
    // message.
    EXPECT_NE(err.find(header), std::string::npos) << err;
  }
}

// The version is parsed before any permission literal: with both rejected, only
// the version is reported.
TEST(AppContext, OnlyTheFirstRejectedLiteralIsReported) {
  permissions::PolicyLiterals bad_policy = permissions::shipped_policy_literals();
  ASSERT_GE(bad_policy.rules.size(), 2u);
  // An unclosed bracket makes the second rule's URL pattern fail to parse.
  bad_policy.rules[1].url_pattern = "https://[";
  struct Case {
    std::string_view version;
    bool version_reported;
  };
  // With "1.1" both literals are bad and the version error is expected; with "1.1.2" only the
  // policy is bad, so its error is the one reported.
  for (const Case c : {Case{"1.1", true}, Case{"1.1.2", false}}) {
    ContextLiterals literals{c.version, &bad_policy};
    testing::internal::CaptureStderr();
    std::string message;
    try {
      build_app_context(BuiltInAssets{}, literals);
      ADD_FAILURE() << "accepted";
    } catch (const PanicUnwind& unwind) {
      message = unwind.message;
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(message.starts_with("called `Result::unwrap()` on an `Err` value: ")) << message;
    EXPECT_EQ(message.ends_with("while parsing patch version number"), c.version_reported) << message;
    // The first and last "panicked at" positions match, so there is no second report.
    EXPECT_EQ(err.find("panicked at "), err.rfind("panicked at ")) << "one report only:\n" << err;
  }
}

}  // namespace
}  // namespace velmor::context
