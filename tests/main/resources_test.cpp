// The Windows resource script must agree with the compiled-in identity; it is
// not compiled here, so drift would go unnoticed without this.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "context/app_settings.hpp"
#include "context/package_details.hpp"

namespace {

std::filesystem::path source_root() {
  const char* root = std::getenv("VELMOR_SOURCE_DIR");
  return root ? root : VELMOR_SOURCE_FALLBACK;
}

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string capture(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return "<missing>";
  return m[1].str();
}

TEST(WindowsResources, VersionBlockSaysTheShippedVersion) {
  std::string rc = read(source_root() / "src/main/velmor-desktop.rc");
  ASSERT_FALSE(rc.empty());
  std::string dotted(velmor::context::version_text);
  std::string commas = std::regex_replace(dotted, std::regex("\\."), ",") + ",0";
  EXPECT_EQ(capture(rc, "\\nFILEVERSION ([0-9,]+)"), commas);
  EXPECT_EQ(capture(rc, "\\nPRODUCTVERSION ([0-9,]+)"), commas);
  EXPECT_EQ(capture(rc, "VALUE \"FileVersion\", \"([^\"]*)\""), dotted);
  EXPECT_EQ(capture(rc, "VALUE \"ProductVersion\", \"([^\"]*)\""), dotted);
  EXPECT_EQ(capture(rc, "VALUE \"ProductName\", \"([^\"]*)\""), velmor::context::product_name);
  EXPECT_EQ(capture(rc, "VALUE \"FileDescription\", \"([^\"]*)\""), velmor::context::product_name);
  EXPECT_EQ(capture(rc, "\\nFILEOS (0x[0-9A-Fa-f]+)"), "0x40004");
  EXPECT_EQ(capture(rc, "\\nFILEFLAGSMASK (0x[0-9A-Fa-f]+)"), "0x3F");
  EXPECT_EQ(capture(rc, "VALUE \"Translation\", (0x0, 0x04B0)"), "0x0, 0x04B0");
}

TEST(WindowsResources, IconGroupIsTheIconFile) {
  std::string rc = read(source_root() / "src/main/velmor-desktop.rc");
  std::string icon = capture(rc, "\\n32512 ICON \"([^\"]+)\"");
  EXPECT_EQ(std::filesystem::weakly_canonical(source_root() / "src/main" / icon),
            std::filesystem::weakly_canonical(source_root() / "icons/icon.ico"));
}

TEST(WindowsResources, ManifestBindsCommonControlsOnly) {
  std::string manifest = read(source_root() / "src/main/velmor-desktop.manifest");
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  EXPECT_NE(manifest.find("language=\"*\""), std::string::npos);
  for (const char* absent : {"requestedExecutionLevel", "dpiAware", "dpiAwareness", "trustInfo"})
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = manifest.find(what); at != std::string::npos; at = manifest.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
}

}  // namespace
