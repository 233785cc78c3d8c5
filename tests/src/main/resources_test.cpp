// The Windows resource script, as the build configures it, must agree with the
// compiled-in identity; it is not compiled here, so drift would go unnoticed
// without this.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "context/app_settings.hpp"
#include "context/package_details.hpp"

namespace {

// VELMOR_SOURCE_DIR from the environment takes precedence over the path compiled in.
std::filesystem::path source_root() {
  const char* root = std::getenv("VELMOR_SOURCE_DIR");
  return root ? root : VELMOR_SOURCE_FALLBACK;
}

std::string read(const std::filesystem::path& p) {
  // Reads in binary mode so line endings stay as written; a file that cannot be opened gives an
  // empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text between `prefix` and the next `end`.
std::string value_after(const std::string& text, const std::string& prefix, char end) {
  auto at = text.find(prefix);
  // The "<missing>" marker makes a failed EXPECT show that the key was absent, instead of
  // comparing against an empty string.
  if (at == std::string::npos) return "<missing>";
  at += prefix.size();
  // If end is never found, find returns npos and substr takes everything to the end of the text.
  return text.substr(at, text.find(end, at) - at);
}

TEST(WindowsResources, VersionBlockSaysTheShippedVersion) {
  std::string rc = read(VELMOR_RC_FILE);
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rc.find('@'), std::string::npos) << "a placeholder left unconfigured";
  std::string dotted(velmor::context::version_text);
  // A dotted "x.y.z" becomes "x,y,z,0" for the numeric FILEVERSION and PRODUCTVERSION fields.
  std::string commas = dotted + ".0";
  std::replace(commas.begin(), commas.end(), '.', ',');
  EXPECT_EQ(value_after(rc, "\nFILEVERSION ", '\n'), commas);
  EXPECT_EQ(value_after(rc, "\nPRODUCTVERSION ", '\n'), commas);
  EXPECT_EQ(value_after(rc, "VALUE \"FileVersion\", \"", '"'), dotted);
  EXPECT_EQ(value_after(rc, "VALUE \"ProductVersion\", \"", '"'), dotted);
  EXPECT_EQ(value_after(rc, "VALUE \"ProductName\", \"", '"'), velmor::context::product_name);
  EXPECT_EQ(value_after(rc, "VALUE \"FileDescription\", \"", '"'), velmor::context::product_name);
  EXPECT_EQ(value_after(rc, "\nFILEOS ", '\n'), "0x40004");
  EXPECT_EQ(value_after(rc, "\nFILEFLAGSMASK ", '\n'), "0x3F");
  EXPECT_EQ(value_after(rc, "\nFILEFLAGS ", '\n'), "0x0");
  EXPECT_EQ(value_after(rc, "\nFILETYPE ", '\n'), "0x1");
  EXPECT_EQ(value_after(rc, "VALUE \"Translation\", ", '\n'), "0x0, 0x04B0");
}

TEST(WindowsResources, IconGroupIsTheIconFile) {
  std::string rc = read(VELMOR_RC_FILE);
  std::string icon = value_after(rc, "\n32512 ICON \"", '"');
  // weakly_canonical on both sides means relative or ".." spellings of the same file still compare
  // equal.
  EXPECT_EQ(std::filesystem::weakly_canonical(icon),
            std::filesystem::weakly_canonical(source_root() / "icons/icon.ico"));
  std::string manifest = value_after(rc, "\n1 RT_MANIFEST \"", '"');
  EXPECT_EQ(std::filesystem::weakly_canonical(manifest),
            std::filesystem::weakly_canonical(source_root() / "src/main/velmor-desktop.manifest"));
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
    // Searching again from at + 1 also counts matches that overlap.
    for (auto at = manifest.find(what); at != std::string::npos; at = manifest.find(what, at + 1)) ++n;
    return n;
  };
  // Exactly one dependency and one assembly identity, so nothing besides the common-controls
  // binding is present.
  EXPECT_EQ(count("<dependency>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
}

}  // namespace
