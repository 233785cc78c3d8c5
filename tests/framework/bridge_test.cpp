#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "framework/app.hpp"
#include "framework/detail/script_text.hpp"
#include "framework/page_bridge.hpp"

#ifdef _WIN32
#include <cstring>
#include <vector>

#include "platform/windows/random_calls.hpp"
#endif

namespace velmor::framework {
namespace {

TEST(BridgeKey, IsTwentyZ85CharactersAndNewForEveryBuilder) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    Builder builder;
    const std::string& key = builder.bridge_key();
    EXPECT_EQ(key.size(), 20u);
    EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

#ifdef _WIN32
// The key is the system random source's 16 bytes, drawn once, in Z85: the
// source gives Z85's own example bytes twice, "HelloWorld" each.
TEST(BridgeKey, IsSixteenBytesOfProcessPrngInZ85) {
  static std::vector<SIZE_T> asked;
  asked.clear();
  auto& calls = platform::win::random_calls();
  const auto saved = calls;
  calls.process_prng = [](PBYTE data, SIZE_T size) -> BOOL {
    asked.push_back(size);
    constexpr unsigned char hello[8] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    for (SIZE_T at = 0; at < size; ++at) data[at] = hello[at % 8];
    return TRUE;
  };
  const std::string key = Builder().bridge_key();
  calls = saved;
  EXPECT_EQ(key, "HelloWorldHelloWorld");
  EXPECT_EQ(asked, std::vector<SIZE_T>{16});
}
#endif

TEST(BridgeScript, CarriesTheKeyAndNoQuoteCanBreakOutOfIt) {
  // Z85 has no quote or backslash, so the key always sits safely in a JS string.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  EXPECT_EQ(alphabet.find_first_of("\"'\\`"), std::string::npos);
  std::string script = bridge_script("KEYKEYKEYKEYKEYKEYKE", "linux");
  EXPECT_THAT(script, ::testing::HasSubstr("var KEY = \"KEYKEYKEYKEYKEYKEYKE\";"));
  EXPECT_THAT(script, ::testing::HasSubstr("__VELMOR__"));
  EXPECT_EQ(wrap_component_script("a();"), "(function () { a(); })();");
}

TEST(BridgeScript, LeavesNoPlaceholderUnfilled) {
  // A Z85 key may hold "@", so it must not be taken for the start of one.
  const std::string script = bridge_script("@OS@KEYKEYKEYKEYKEY@", "linux");
  EXPECT_THAT(script, ::testing::HasSubstr("var KEY = \"@OS@KEYKEYKEYKEYKEY@\";"));
  EXPECT_THAT(script, ::testing::HasSubstr("os: \"linux\""));
  EXPECT_THAT(script, ::testing::HasSubstr("\"velmor-bridge-request\""));
  std::string without_key = script;
  without_key.erase(without_key.find("@OS@KEYKEYKEYKEYKEY@"), 20);
  EXPECT_FALSE(std::regex_search(without_key, std::regex("@[A-Z_]+@"))) << without_key;
}

TEST(ScriptText, FillsEachPlaceholderInOnePass) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const std::vector<Case> cases = {
      {"var a = \"@A@\";", "var a = \"one\";"},
      {"@A@@B@", "one@A@"},              // a value is not searched again
      {"@KEY@ @K@", "long short"},       // a name that begins another
      {"a@b @C@ @ x@", "a@b @C@ @ x@"},  // unknown names and lone signs stay
      {"@A", "@A"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::fill_script(c.text, {{"A", "one"}, {"B", "@A@"}, {"K", "short"}, {"KEY", "long"}}), c.expected)
        << c.text;
  }
}

}  // namespace
}  // namespace velmor::framework
