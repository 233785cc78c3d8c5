#include "src/navigation/navigation_policy.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velmor/build_settings.hpp"

namespace velmor::navigation {
namespace {

struct Case {
  std::string address;
  // What reaches the default handler; empty when the address stays.
  std::string handed_off;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.address; }

class NavigationTable : public testing::TestWithParam<Case> {};

TEST_P(NavigationTable, StaysOrIsHandedOff) {
  const auto address = url::parse(GetParam().address);
  ASSERT_TRUE(address.has_value()) << address.error().text;
  std::vector<std::string> opened;
  const NavigationPolicy policy([&](const std::string& text) { opened.push_back(text); }, "velmor.ai");

  const bool stays = policy(*address);

  if (GetParam().handed_off.empty()) {
    EXPECT_TRUE(stays);
    EXPECT_TRUE(opened.empty());
  } else {
    EXPECT_FALSE(stays);
    EXPECT_EQ(opened, std::vector<std::string>{GetParam().handed_off});
  }
}

INSTANTIATE_TEST_SUITE_P(Stays, NavigationTable,
                         testing::Values(Case{"https://velmor.ai/", ""}, Case{"http://velmor.ai/", ""},
                                         Case{"https://user:pw@velmor.ai:8443/a/b?q=1#frag", ""},
                                         Case{"wss://velmor.ai/socket", ""}, Case{"https://app.velmor.ai/", ""},
                                         Case{"https://a.b.c.velmor.ai/deep", ""}, Case{"https://.velmor.ai/", ""},
                                         Case{"HTTPS://VELMOR.AI/Path", ""}, Case{"https://VeLmOr.Ai/", ""},
                                         Case{"https://velm%6Fr.ai/", ""}, Case{"about:blank", ""},
                                         Case{"about:srcdoc", ""}, Case{"data:text/html,<p>hi</p>", ""},
                                         Case{"blob:https://elsewhere.example/0f1e2d3c", ""},
                                         Case{"mailto:someone@example.com", ""}, Case{"tel:+15551234567", ""},
                                         Case{"file:///home/user/page.html", ""},
                                         Case{"file://localhost/etc/hosts", ""}, Case{"javascript:void(0)", ""},
                                         Case{"custom://velmor.ai/x", ""}, Case{"custom://app.velmor.ai/x", ""}));

INSTANTIATE_TEST_SUITE_P(HandedOff, NavigationTable,
                         testing::Values(
                             // One byte longer than the host, without the dot.
                             Case{"https://xvelmor.ai/", "https://xvelmor.ai/"},
                             // The host followed by more labels.
                             Case{"https://velmor.ai.evil.example/", "https://velmor.ai.evil.example/"},
                             // A final dot stays part of the host.
                             Case{"https://velmor.ai./", "https://velmor.ai./"},
                             // Shorter, unrelated, and a host that only contains the product host.
                             Case{"https://ai/", "https://ai/"},
                             Case{"https://example.com/a?b#c", "https://example.com/a?b#c"},
                             Case{"https://notvelmor.ai/", "https://notvelmor.ai/"},
                             Case{"https://velmor.ai@evil.example/", "https://velmor.ai@evil.example/"},
                             // Loopback and other IP hosts, with and without a port.
                             Case{"http://127.0.0.1/", "http://127.0.0.1/"},
                             Case{"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
                             Case{"http://[::1]/", "http://[::1]/"}, Case{"https://[::1]:8443/", "https://[::1]:8443/"},
                             Case{"http://0x7f.1/", "http://127.0.0.1/"},
                             // A file: address with a real host goes to the system.
                             Case{"file://server/share/doc.txt", "file://server/share/doc.txt"},
                             // A non-special scheme keeps its capitals, so the bytes differ.
                             Case{"custom://VELMOR.AI/x", "custom://VELMOR.AI/x"},
                             Case{"ftp://files.example/pub", "ftp://files.example/pub"},
                             // The handed text is the parser's serialisation, not the input text.
                             Case{"HTTPS://Example.COM:443/a/../b c", "https://example.com/b%20c"},
                             Case{"https://bücher.example/", "https://xn--bcher-kva.example/"}));

TEST(NavigationPolicy, DefaultsToTheBuiltInProductHost) {
  int opened = 0;
  const NavigationPolicy policy([&](const std::string&) { ++opened; });
  const std::string start_url = "https://" + std::string(build::product_host) + "/";
  EXPECT_TRUE(policy(url::parse(start_url).value()));
  EXPECT_FALSE(policy(url::parse("https://example.com/").value()));
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace velmor::navigation
