// Cases the web-platform-tests data does not cover but this product relies on:
// the serialisation handed to the system browser, the host forms the
// navigation policy reads, path segments, origins and the helpers.
#include "lib/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_names.hpp"

namespace {

using velmor::test_support::printable;

using velmor::url::HostKind;
using velmor::url::parse;

struct HrefCase {
  const char* input;
  const char* href;
};

void PrintTo(const HrefCase& c, std::ostream* os) { *os << printable(c.input); }

class Serialisation : public testing::TestWithParam<HrefCase> {};

TEST_P(Serialisation, IsTheCanonicalAddress) {
  const auto& c = GetParam();
  auto url = parse(c.input);
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->href(), c.href);
}

const HrefCase kHandOff[] = {
    {"https://other.example/path?q=1#frag", "https://other.example/path?q=1#frag"},
    {"HTTPS://Other.Example:443/A/./b/../C", "https://other.example/A/C"},
    {"https://user:pa ss@other.example:8443/", "https://user:pa%20ss@other.example:8443/"},
    {"https://b\xC3\xBC"
     "cher.example/caf\xC3\xA9?q=\xC3\xA9#\xC3\xA9",
     "https://xn--bcher-kva.example/caf%C3%A9?q=%C3%A9#%C3%A9"},
    {"http://other.example/a b?c d#e f", "http://other.example/a%20b?c%20d#e%20f"},
    {"https://other.example?q='x'", "https://other.example/?q=%27x%27"},
    {"mailto:someone@example.com?subject=Hi there", "mailto:someone@example.com?subject=Hi%20there"},
    {"tel:+1-555-0100", "tel:+1-555-0100"},
    {"\t https://other.example/\n x \r", "https://other.example/%20x"},
    {"https://other.example/\xFF\xFE", "https://other.example/%EF%BF%BD%EF%BF%BD"},
    {"https://other.example/\xE2\x82", "https://other.example/%EF%BF%BD"},
    {"https://other.example/\xED\xA0\x80", "https://other.example/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"https://velmor.ai.:443", "https://velmor.ai./"},
    {"https://0x7F.1/", "https://127.0.0.1/"},
    {"https://[0:0:0:0:0:0:0:1]:8443/", "https://[::1]:8443/"},
    {"ms-settings:privacy", "ms-settings:privacy"},
};
INSTANTIATE_TEST_SUITE_P(HandOff, Serialisation, testing::ValuesIn(kHandOff));

struct HostCase {
  const char* input;
  std::optional<std::string> host;
  HostKind kind;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << printable(c.input); }

class Hosts : public testing::TestWithParam<HostCase> {};

TEST_P(Hosts, AsTheNavigationPolicyReadsThem) {
  const auto& c = GetParam();
  auto url = parse(c.input);
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->host(), c.host);
  const auto view = url->host_view();
  EXPECT_EQ(view.has_value(), c.host.has_value());
  EXPECT_EQ(view.value_or("(none)"), c.host.value_or("(none)"));
  EXPECT_EQ(url->host_kind(), c.kind);
}

const HostCase kHosts[] = {
    {"https://VELMOR.ai/", "velmor.ai", HostKind::domain},
    {"https://velmor.ai./", "velmor.ai.", HostKind::domain},
    {"https://%56elmor.ai/", "velmor.ai", HostKind::domain},
    {"https://app.velmor.ai:8443/", "app.velmor.ai", HostKind::domain},
    {"https://u:p@velmor.ai/", "velmor.ai", HostKind::domain},
    {"http://192.168.0.1:80/", "192.168.0.1", HostKind::ipv4},
    {"http://[::FFFF:1.2.3.4]/", "[::ffff:102:304]", HostKind::ipv6},
    {"foo://Host%C3%A9/", "Host%C3%A9", HostKind::opaque},
    {"foo:///path", "", HostKind::empty},
    {"file:///C:/x", "", HostKind::empty},
    {"file://localhost/x", "", HostKind::empty},
    {"file://server/share", "server", HostKind::domain},
    {"about:blank", std::nullopt, HostKind::none},
    {"data:text/plain,x", std::nullopt, HostKind::none},
    {"blob:https://velmor.ai/uuid", std::nullopt, HostKind::none},
    {"mailto:a@velmor.ai", std::nullopt, HostKind::none},
    {"foo:/path", std::nullopt, HostKind::none},
};
INSTANTIATE_TEST_SUITE_P(Table, Hosts, testing::ValuesIn(kHosts));

TEST(Url, ComponentsAndPathSegments) {
  auto url = parse("https://u:p@velmor.ai:8443/chat/a%20b/?x=1#y");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->username(), "u");
  EXPECT_EQ(url->password(), "p");
  EXPECT_EQ(url->port(), std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->default_port(), std::optional<std::uint16_t>(443));
  EXPECT_TRUE(url->is_special());
  EXPECT_FALSE(url->has_opaque_path());
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"chat", "a%20b", ""}));
  EXPECT_EQ(url->pathname(), "/chat/a%20b/");
  EXPECT_EQ(url->query(), std::optional<std::string>("x=1"));
  EXPECT_EQ(url->fragment(), std::optional<std::string>("y"));
  EXPECT_EQ(url->href_without_fragment(), "https://u:p@velmor.ai:8443/chat/a%20b/?x=1");

  auto opaque = parse("data:text/plain;base64,AAAA");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_TRUE(opaque->path_segments().empty());
  EXPECT_EQ(opaque->pathname(), "text/plain;base64,AAAA");
  EXPECT_FALSE(opaque->query().has_value());
  EXPECT_FALSE(opaque->is_special());
  EXPECT_FALSE(opaque->default_port().has_value());

  auto empty_query = parse("https://velmor.ai/?#");
  ASSERT_TRUE(empty_query.has_value());
  EXPECT_EQ(empty_query->query(), std::optional<std::string>(""));
  EXPECT_EQ(empty_query->fragment(), std::optional<std::string>(""));
  EXPECT_EQ(empty_query->href(), "https://velmor.ai/?#");
}

TEST(Url, EqualityComparesEveryComponent) {
  auto a = parse("https://velmor.ai/a?b#c");
  auto b = parse("HTTPS://VELMOR.AI:443/x/../a?b#c");
  auto c = parse("https://velmor.ai/a?b#d");
  auto base = parse("https://velmor.ai/z/y");
  ASSERT_TRUE(a && b && c && base);
  auto relative = parse("/a?b#c", &*base);
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *relative);
  EXPECT_FALSE(*a == *c);
}

struct OriginCase {
  const char* input;
  const char* origin;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << printable(c.input); }

class Origins : public testing::TestWithParam<OriginCase> {};

TEST_P(Origins, Serialised) {
  const auto& c = GetParam();
  auto url = parse(c.input);
  ASSERT_TRUE(url.has_value()) << url.error().text;
  EXPECT_EQ(url->origin(), c.origin);
}

const OriginCase kOrigins[] = {
    {"https://u:p@Velmor.AI:443/x?y#z", "https://velmor.ai"},
    {"https://app.velmor.ai:8443/", "https://app.velmor.ai:8443"},
    {"ws://velmor.ai:80/", "ws://velmor.ai"},
    {"blob:https://velmor.ai:8443/uuid", "https://velmor.ai:8443"},
    {"blob:ftp://velmor.ai/uuid", "null"},
    {"blob:file:///x", "null"},
    {"blob:not a url", "null"},
    {"file:///C:/x", "null"},
    {"data:text/plain,x", "null"},
    {"about:blank", "null"},
    {"foo://velmor.ai/", "null"},
};
INSTANTIATE_TEST_SUITE_P(Table, Origins, testing::ValuesIn(kOrigins));

struct FailureCase {
  const char* input;
  const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << printable(c.input); }

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, NameTheReason) {
  const auto& c = GetParam();
  auto url = parse(c.input);
  ASSERT_FALSE(url.has_value()) << url->href();
  EXPECT_EQ(url.error().text, c.error);
}

const FailureCase kFailures[] = {
    {"", "invalid URL: missing-scheme-non-relative-URL"},
    {"velmor.ai/chat", "invalid URL: missing-scheme-non-relative-URL"},
    {"https://", "invalid URL: host-missing"},
    {"https://u@/", "invalid URL: host-missing"},
    {"https://exa mple.com/", "invalid URL: domain-invalid-code-point"},
    {"https://xn--a.example/", "invalid URL: domain-to-ASCII"},
    {"https://velmor.ai:65536/", "invalid URL: port-out-of-range"},
    {"https://velmor.ai:8a/", "invalid URL: port-invalid"},
    {"https://1.2.3.256/", "invalid URL: IPv4-out-of-range-part"},
    {"https://1.2.3.4.5/", "invalid URL: IPv4-too-many-parts"},
    {"https://[::1/", "invalid URL: IPv6-unclosed"},
    {"https://[1:2:3:4:5:6:7:8:9]/", "invalid URL: IPv6-too-many-pieces"},
    {"https://[1::2::3]/", "invalid URL: IPv6-multiple-compression"},
    {"foo://a b/", "invalid URL: host-invalid-code-point"},
};
INSTANTIATE_TEST_SUITE_P(Table, Failures, testing::ValuesIn(kFailures));

TEST(Url, DefaultPortsOfSpecialSchemes) {
  using velmor::url::default_port_for;
  EXPECT_EQ(default_port_for("http"), std::optional<std::uint16_t>(80));
  EXPECT_EQ(default_port_for("ws"), std::optional<std::uint16_t>(80));
  EXPECT_EQ(default_port_for("https"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(default_port_for("wss"), std::optional<std::uint16_t>(443));
  EXPECT_EQ(default_port_for("ftp"), std::optional<std::uint16_t>(21));
  EXPECT_EQ(default_port_for("file"), std::nullopt);
  EXPECT_EQ(default_port_for("HTTPS"), std::nullopt);
  EXPECT_EQ(default_port_for("foo"), std::nullopt);
}

TEST(Url, PercentDecodeLeavesMalformedEscapes) {
  using velmor::url::percent_decode;
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  EXPECT_EQ(percent_decode("%zz%41"), "%zzA");
  EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
}

TEST(Url, CanonicalPathnames) {
  using velmor::url::canonicalize_pathname;
  EXPECT_EQ(canonicalize_pathname("/a/./b/../c"), "/a/c");
  EXPECT_EQ(canonicalize_pathname("/a/%2e%2E/b"), "/b");
  EXPECT_EQ(canonicalize_pathname("/a b\\c"), "/a%20b/c");
  EXPECT_EQ(canonicalize_pathname("x/y"), "x/y");
  EXPECT_EQ(canonicalize_pathname("/?#"), "/%3F%23");
  EXPECT_EQ(canonicalize_pathname(""), "");
}

}  // namespace
