#include "lib/urlpattern/urlpattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_names.hpp"

namespace {

using velmor::test_support::printable;

using velmor::urlpattern::UrlPattern;

std::shared_ptr<const UrlPattern> must_compile(const std::string& text) {
  auto pattern = UrlPattern::compile(text);
  EXPECT_TRUE(pattern.has_value()) << text << ": " << pattern.error().text;
  return pattern ? *pattern : nullptr;
}

bool matches(const UrlPattern& pattern, const std::string& address) {
  auto url = velmor::url::parse(address);
  EXPECT_TRUE(url.has_value()) << address;
  return url && pattern.matches(*url);
}

struct MatchCase {
  const char* pattern;
  const char* address;
  bool expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << printable(c.pattern) << " vs " << printable(c.address); }

class Matching : public testing::TestWithParam<MatchCase> {};

TEST_P(Matching, AgainstCanonicalUrl) {
  const auto& c = GetParam();
  auto pattern = must_compile(c.pattern);
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(matches(*pattern, c.address), c.expected) << c.pattern << " vs " << c.address;
}

// The two access-policy origins: scheme and host exactly, default port only,
// anything in user info, path, query and fragment.
const MatchCase kPolicyOrigins[] = {
    {"https://velmor.ai", "https://velmor.ai/", true},
    {"https://velmor.ai", "https://velmor.ai", true},
    {"https://velmor.ai", "https://velmor.ai/any/path?q#f", true},
    {"https://velmor.ai", "https://velmor.ai/?#", true},
    {"https://velmor.ai", "https://velmor.ai:443/", true},
    {"https://velmor.ai", "https://VELMOR.AI/", true},
    {"https://velmor.ai", "https://velmor.ai./", false},
    {"https://velmor.ai", "https://user:secret@velmor.ai/", true},
    {"https://velmor.ai", "https://user@velmor.ai/", true},
    {"https://velmor.ai", "http://velmor.ai/", false},
    {"https://velmor.ai", "wss://velmor.ai/", false},
    {"https://velmor.ai", "https://velmor.ai:8443/", false},
    {"https://velmor.ai", "https://velmor.ai:80/", false},
    {"https://velmor.ai", "https://a.velmor.ai/", false},
    {"https://velmor.ai", "https://xvelmor.ai/", false},
    {"https://velmor.ai", "https://velmor.ai.evil.example/", false},
    {"https://velmor.ai", "https://velmor.a/", false},
    {"https://velmor.ai", "https://%76elmor.ai/", true},
    {"https://velmor.ai", "blob:https://velmor.ai/uuid", false},
    {"https://*.velmor.ai", "https://a.velmor.ai/", true},
    {"https://*.velmor.ai", "https://a.b.velmor.ai/", true},
    {"https://*.velmor.ai", "https://A.Velmor.AI/x?y#z", true},
    {"https://*.velmor.ai", "https://a.velmor.ai:443/", true},
    {"https://*.velmor.ai", "https://u:p@a.velmor.ai/", true},
    {"https://*.velmor.ai", "https://velmor.ai/", false},
    {"https://*.velmor.ai", "https://xvelmor.ai/", false},
    {"https://*.velmor.ai", "https://a.velmor.ai.evil.example/", false},
    {"https://*.velmor.ai", "https://velmor.ai.evil.example/", false},
    {"https://*.velmor.ai", "https://a-velmor.ai/", false},
    {"https://*.velmor.ai", "https://a.velmor.ai:8443/", false},
    {"https://*.velmor.ai", "http://a.velmor.ai/", false},
    {"https://*.velmor.ai", "https://a.xvelmor.ai/", false},
};
INSTANTIATE_TEST_SUITE_P(PolicyOrigins, Matching, testing::ValuesIn(kPolicyOrigins));

// Patterns beyond the shipped two: ports, fixed paths, queries and fragments, user info,
// wildcards before or after a fixed text.
const MatchCase kGeneral[] = {
    {"https://velmor.ai:8443", "https://velmor.ai:8443/", true},
    {"https://velmor.ai:8443", "https://velmor.ai/", false},
    {"https://velmor.ai:443", "https://velmor.ai/", true},
    {"http://localhost:*", "http://localhost:1420/", true},
    {"http://localhost:*", "http://localhost/", true},
    {"https://velmor.ai/", "https://velmor.ai/deep/path", true},
    {"https://velmor.ai/a/./b/../c", "https://velmor.ai/a/c", true},
    {"https://velmor.ai/caf\xC3\xA9", "https://velmor.ai/caf%C3%A9", true},
    {"https://velmor.ai/a b", "https://velmor.ai/a%20b", true},
    {"https://velmor.ai/x?q=1", "https://velmor.ai/x?q=1", true},
    {"https://velmor.ai/x?q=1", "https://velmor.ai/x?q=2", false},
    {"https://velmor.ai/x#top", "https://velmor.ai/x#top", true},
    {"https://velmor.ai/x#top", "https://velmor.ai/x", false},
    {"https://velmor.*", "https://velmor.example/", true},
    {"https://velmor.*", "https://velmor.co.uk/", true},
    {"https://velmor.*", "https://xvelmor.example/", false},
    {"https://*velmor.ai", "https://xvelmor.ai/", true},
    {"https://*velmor.ai", "https://velmor.ai/", true},
    {"https://alice@velmor.ai", "https://alice@velmor.ai/", true},
    {"https://alice@velmor.ai", "https://bob@velmor.ai/", false},
    {"https://alice\\:pw@velmor.ai", "https://alice:pw@velmor.ai/", true},
    {"https://alice\\:pw@velmor.ai", "https://alice:other@velmor.ai/", false},
    {"https://B\xC3\xBC"
     "cher.example",
     "https://xn--bcher-kva.example/", true},
    {"https://[\\:\\:1]", "https://[::1]/", true},
    {"https://127.0.0.1", "https://0x7f.0.0.1/", true},
    {"*://velmor.ai", "wss://velmor.ai/", true},
    {"mailto\\:*", "mailto:someone@example.com", true},
    {"data\\:*", "data:text/plain,hi", true},
    {"data\\:text/plain,*", "data:text/html,hi", false},
};
INSTANTIATE_TEST_SUITE_P(General, Matching, testing::ValuesIn(kGeneral));

TEST(UrlPattern, KeepsItsTextAndIsShared) {
  auto pattern = must_compile("https://*.velmor.ai");
  ASSERT_NE(pattern, nullptr);
  EXPECT_EQ(pattern->text(), "https://*.velmor.ai");
  std::shared_ptr<const UrlPattern> copy = pattern;
  EXPECT_EQ(copy.use_count(), 2);
  EXPECT_TRUE(matches(*copy, "https://a.velmor.ai/"));
}

TEST(UrlPattern, LongAddressesMatchWithoutDeepRecursion) {
  const std::string long_path(200000, 'a');
  auto any_path = must_compile("https://*.velmor.ai");
  auto segments = must_compile("https://velmor.ai/s*");
  ASSERT_NE(any_path, nullptr);
  ASSERT_NE(segments, nullptr);
  EXPECT_TRUE(matches(*any_path, "https://" + std::string(5000, 'b') + ".velmor.ai/" + long_path));
  std::string many_segments;
  for (int i = 0; i < 20000; ++i) many_segments += "/s";
  EXPECT_TRUE(matches(*segments, "https://velmor.ai" + many_segments + "/z"));
  EXPECT_FALSE(matches(*segments, "https://velmor.ai/y" + many_segments));
}

struct FailureCase {
  const char* pattern;
  const char* error;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << printable(c.pattern); }

class CompileFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(CompileFailure, ReportsKindAndDetail) {
  const auto& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_FALSE(pattern.has_value()) << c.pattern;
  EXPECT_EQ(pattern.error().text, c.error);
}

const FailureCase kFailures[] = {
    {"velmor.ai", "missing protocol: a pattern without a base URL must name its protocol (pattern \"velmor.ai\")"},
    {"/chat/*", "missing protocol: a pattern without a base URL must name its protocol (pattern \"/chat/*\")"},
    {"", "missing protocol: a pattern without a base URL must name its protocol (pattern \"\")"},
    {"https://velmor.ai/(",
     "invalid pattern syntax: pathname \"/(\": unbalanced '(' in a regexp group at offset 1 (pattern "
     "\"https://velmor.ai/(\")"},
    {"https://velmor.ai/()",
     "invalid pattern syntax: pathname \"/()\": empty regexp group at offset 1 (pattern \"https://velmor.ai/()\")"},
    {"https://velmor.ai/(a(b))",
     "invalid pattern syntax: pathname \"/(a(b))\": a group inside a regexp group must be non-capturing at offset 1 "
     "(pattern \"https://velmor.ai/(a(b))\")"},
    // An unescaped "?" after "(" starts the search part.
    {"https://velmor.ai/(?x)",
     "invalid pattern syntax: pathname \"/(\": unbalanced '(' in a regexp group at offset 1 (pattern "
     "\"https://velmor.ai/(?x)\")"},
    {"https://velmor.ai/?(?x)",
     "invalid pattern syntax: search \"(?x)\": a regexp group may not start with '?' at offset 0 (pattern "
     "\"https://velmor.ai/?(?x)\")"},
    {"https://velmor.ai/:id/:id",
     "invalid pattern syntax: pathname \"/:id/:id\": duplicate group name 'id' (pattern "
     "\"https://velmor.ai/:id/:id\")"},
    {"https://velmor.ai/:",
     "invalid pattern syntax: pathname \"/:\": missing group name after ':' at offset 1 (pattern "
     "\"https://velmor.ai/:\")"},
    {"https://velmor.ai/{a",
     "invalid pattern syntax: pathname \"/{a\": expected '}' at offset 3, found the end (pattern "
     "\"https://velmor.ai/{a\")"},
    {"https://velmor.ai/a}",
     "invalid pattern syntax: pathname \"/a}\": expected the end of the pattern at offset 2, found '}' (pattern "
     "\"https://velmor.ai/a}\")"},
    {"https://velmor.ai/a\\",
     "invalid pattern syntax: pathname \"/a\\\": a pattern may not end in '\\' at offset 2 (pattern "
     "\"https://velmor.ai/a\\\")"},
    // An overlong encoding of "(" is no "(": it may not open a group, nor make
    // the tokenizer read past the end.
    {"https://h/(a\xC0\xA8",
     "invalid pattern syntax: pathname \"/(a\xC0\xA8\": non-ASCII character in a regexp group at offset 1 "
     "(pattern \"https://h/(a\xC0\xA8\")"},
    {"https://exa mple.com",
     "invalid component: hostname \"exa mple.com\": \"exa mple.com\" is not a valid hostname (invalid URL: "
     "domain-invalid-code-point) (pattern \"https://exa mple.com\")"},
    {"https://xn--a.com",
     "invalid component: hostname \"xn--a.com\": \"xn--a.com\" is not a valid hostname (invalid URL: "
     "domain-to-ASCII) (pattern \"https://xn--a.com\")"},
    {"https://velmor.ai:99999",
     "invalid component: port \"99999\": \"99999\" is not a valid port (invalid URL: port-out-of-range) (pattern "
     "\"https://velmor.ai:99999\")"},
    {"ht tp://velmor.ai",
     "invalid component: protocol \"ht tp\": \"ht tp\" is not a valid protocol (invalid URL: "
     "missing-scheme-non-relative-URL) (pattern \"ht tp://velmor.ai\")"},
    {"https://[\\:\\:g]",
     "invalid component: hostname \"[\\:\\:g]\": \"[::g]\" is not a valid IPv6 hostname (unexpected 'g') (pattern "
     "\"https://[\\:\\:g]\")"},
};
INSTANTIATE_TEST_SUITE_P(Table, CompileFailure, testing::ValuesIn(kFailures));

// Shapes other than "*", a fixed text, and "*" before or after a fixed text
// would need a regular-expression engine; they are refused, whatever the
// regular expression inside uses.
struct RefusedShape {
  const char* pattern;
  const char* component;
  const char* input;
};

void PrintTo(const RefusedShape& c, std::ostream* os) { *os << printable(c.pattern); }

class Refused : public testing::TestWithParam<RefusedShape> {};

TEST_P(Refused, NamesTheComponent) {
  const auto& c = GetParam();
  auto pattern = UrlPattern::compile(c.pattern);
  ASSERT_FALSE(pattern.has_value()) << c.pattern;
  EXPECT_EQ(pattern.error().text, std::string("unsupported pattern: ") + c.component + " \"" + c.input +
                                      "\": only \"*\", a fixed text, or \"*\" before or after a fixed text can be "
                                      "matched (pattern \"" +
                                      c.pattern + "\")");
}

const RefusedShape kShapes[] = {
    {"https://velmor.ai/chat/*", "pathname", "/chat/*"},
    {"https://velmor.ai/chat/:id", "pathname", "/chat/:id"},
    {"https://velmor.ai/chat/:id?", "pathname", "/chat/:id?"},
    {"https://velmor.ai/chat/:id(\\d+)", "pathname", "/chat/:id(\\d+)"},
    {"https://velmor.ai/a/:rest*", "pathname", "/a/:rest*"},
    {"https://velmor.ai/a/:rest+", "pathname", "/a/:rest+"},
    {"https://velmor.ai/{books}?", "pathname", "/{books}?"},
    {"file:///C\\:/*", "pathname", "/C\\:/*"},
    {"https://:sub.velmor.ai", "hostname", ":sub.velmor.ai"},
    {"https://{*.}?velmor.ai", "hostname", "{*.}?velmor.ai"},
    {"https://a*b.example", "hostname", "a*b.example"},
    {"https://*.velmor.*", "hostname", "*.velmor.*"},
    // ":pw" is a named group in the user name; a password needs the ":" escaped.
    {"https://alice:pw@velmor.ai", "username", "alice:pw"},
    {"http{s}?://velmor.ai", "protocol", "http{s}?"},
    {"(https|wss)://velmor.ai", "protocol", "(https|wss)"},
    {"https://velmor.ai:(\\d+)", "port", "(\\d+)"},
    {"https://velmor.ai/x?q=:v", "search", "q=:v"},
    {"https://velmor.ai/x#(top|end)", "hash", "(top|end)"},
    // What the expression inside a regexp group uses does not matter.
    {"https://velmor.ai/(abc)", "pathname", "/(abc)"},
    {"https://velmor.ai/(\\d\\w\\s\\D\\W\\S)", "pathname", "/(\\d\\w\\s\\D\\W\\S)"},
    {"https://velmor.ai/(\\x41\\u0042\\u{43})", "pathname", "/(\\x41\\u0042\\u{43})"},
    {"https://velmor.ai/([a-c-]+[^d])", "pathname", "/([a-c-]+[^d])"},
    {"https://velmor.ai/(.)", "pathname", "/(.)"},
    {"https://velmor.ai/(a|bc|)", "pathname", "/(a|bc|)"},
    {"https://velmor.ai/((?:ab)+?)", "pathname", "/((?:ab)+?)"},
    {"https://velmor.ai/(a{2,3}b{2}c{2,})", "pathname", "/(a{2,3}b{2}c{2,})"},
    {"https://velmor.ai/(^a$)", "pathname", "/(^a$)"},
    {"https://velmor.ai/((?=a))", "pathname", "/((?=a))"},
    {"https://velmor.ai/((?<!a)b)", "pathname", "/((?<!a)b)"},
    {"https://velmor.ai/(a\\1)", "pathname", "/(a\\1)"},
    {"https://velmor.ai/(\\bword)", "pathname", "/(\\bword)"},
    {"https://velmor.ai/(\\p{L})", "pathname", "/(\\p{L})"},
    {"https://velmor.ai/([a&&b])", "pathname", "/([a&&b])"},
    {"https://velmor.ai/(a{2000})", "pathname", "/(a{2000})"},
    {"https://velmor.ai/((?:a*)*b)", "pathname", "/((?:a*)*b)"},
    {"https://velmor.ai/((?:a|a)*)", "pathname", "/((?:a|a)*)"},
    {"https://velmor.ai/([z-a)", "pathname", "/([z-a)"},
    // Nor whether it would compile at all.
    {"https://velmor.ai/(*a)", "pathname", "/(*a)"},
    {"https://velmor.ai/(a{3,2})", "pathname", "/(a{3,2})"},
    {"https://velmor.ai/({)", "pathname", "/({)"},
    {"https://velmor.ai/(])", "pathname", "/(])"},
    {"https://velmor.ai/([[a]])", "pathname", "/([[a]])"},
    {"https://velmor.ai/(\\q)", "pathname", "/(\\q)"},
    {"https://velmor.ai/(\\u12)", "pathname", "/(\\u12)"},
    {"https://velmor.ai/(\\u{110000})", "pathname", "/(\\u{110000})"},
};
INSTANTIATE_TEST_SUITE_P(Shapes, Refused, testing::ValuesIn(kShapes));

TEST(UrlPattern, DeepNestingIsRefusedNotOverflowed) {
  const std::string group = "(" + [] {
    std::string inner;
    for (int i = 0; i < 5000; ++i) inner += "(?:";
    return inner + "a" + std::string(5000, ')');
  }() + ")";
  auto pattern = UrlPattern::compile("https://velmor.ai/" + group);
  ASSERT_FALSE(pattern.has_value());
  EXPECT_TRUE(pattern.error().text.starts_with("unsupported pattern: pathname ")) << pattern.error().text;
}

}  // namespace
