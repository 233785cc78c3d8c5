/*
 * Checks the text of the two scripts from page_scripts. The offline retry script must carry the
 * start URL built from build::product_host exactly once, with its placeholder replaced, and must
 * contain certain UTF-8 strings. The download capture script must name framework::bridge_global
 * once. Each script must be a single self-invoking function preceded only by comment lines.
 */
#include "src/page_scripts/page_scripts.hpp"

#include <string>

#include <gtest/gtest.h>

#include "framework/page_bridge.hpp"
#include "velmor/build_settings.hpp"

namespace velmor::page_scripts {
namespace {

// Resumes the search one byte after each match, so overlapping matches are counted too.
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(OfflineRetryScript, RetriesTheStartAddressItself) {
  const std::string start_url = "https://" + std::string(build::product_host) + "/";
  const std::string_view script = offline_retry_script();
  EXPECT_EQ(count(script, "\"" + start_url + "\""), 1U);
  EXPECT_EQ(script.find("@START_URL@"), std::string_view::npos);
}

TEST(OfflineRetryScript, CarriesTheTypographicCharactersAsUtf8) {
  const std::string_view script = offline_retry_script();
  EXPECT_NE(script.find(
                "Can\xE2\x80\x99t reach Velmor / \xE6\x97\xA0\xE6\xB3\x95\xE8\xBF\x9E\xE6\x8E\xA5\xE5\x88\xB0 Velmor"),
            std::string_view::npos);
  EXPECT_NE(script.find("Retry \xC2\xB7 \xE9\x87\x8D\xE8\xAF\x95"), std::string_view::npos);
  EXPECT_NE(
      script.find("<br>\xE8\xAF\xB7\xE6\xA3\x80\xE6\x9F\xA5\xE7\xBD\x91\xE7\xBB\x9C\xE8\xBF\x9E\xE6\x8E\xA5\xE5\x90\x8E"
                  "\xE9\x87\x8D\xE8\xAF\x95\xE3\x80\x82</p>"),
      std::string_view::npos);
}

TEST(DownloadCaptureScript, LooksUpTheFrameworksBridgeGlobal) {
  const std::string_view script = download_capture_script();
  EXPECT_EQ(count(script, "\"" + std::string(framework::bridge_global) + "\""), 1U);
}

TEST(PageScripts, EachIsOneSelfInvokingFunction) {
  for (const std::string_view script : {offline_retry_script(), download_capture_script()}) {
    const std::size_t start = script.find("(function () {");
    ASSERT_NE(start, std::string_view::npos);
    // Only comment lines come before it, and nothing but the call after it.
    for (std::size_t line = 0; line < start; line = script.find('\n', line) + 1) {
      // Walks the line starts before the function: each one must begin with "//".
      EXPECT_EQ(script.substr(line, 2), "//");
    }
    // rfind takes the last "})();", and only a final newline may follow it.
    std::string_view rest = script.substr(script.rfind("})();"));
    EXPECT_TRUE(rest == "})();\n" || rest == "})();");
  }
}

}  // namespace
}  // namespace velmor::page_scripts
