/*
 * Shows that build_access_control, given policy literals with one bad glob or URL pattern, panics
 * with an unwrap-style message naming the first rejected literal. It also writes the caller's
 * source location to stderr and frees every heap block it took. Global operator new and delete are
 * replaced to count live blocks, and build_expecting_panic reads the count before and after a
 * build that is expected to throw PanicUnwind. Each case starts from the shipped literals with one
 * key's rules replaced.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "context/permissions/access_control.hpp"
#include "lib/core/panic.hpp"

// Counts live heap blocks, so a test can show that a failed build releases
// everything it allocated.
namespace {
// Only the total is read, so relaxed atomic updates are enough.
std::atomic<long> live_blocks{0};
}

// Every other allocation form forwards here, so each block is counted once. A zero-size request
// still gets a distinct block, as operator new requires.
void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  live_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms reuse the counting path and turn bad_alloc into a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
// Deleting null is a no-op and must leave the count unchanged.
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  live_blocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);  // NOLINT(clang-analyzer-cplusplus.NewDelete): this is the replaced delete itself
}
void operator delete[](void* p) noexcept { operator delete(p); }
// The sized forms forward to the plain delete, so a block is uncounted whichever overload the
// compiler chooses.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace velmor::permissions {
namespace {

constexpr std::string_view unwrap_prefix = "called `Result::unwrap()` on an `Err` value: ";

// Copies the shipped literals and replaces, or adds, the rules for one key, so each case differs
// from the shipped set in exactly one place.
PolicyLiterals with_rules_at(const std::string& key, std::vector<RuleLiterals> rules) {
  PolicyLiterals literals = shipped_policy_literals();
  literals.rules_for_key.insert_or_assign(key, std::move(rules));
  return literals;
}

// The empty URL matches the shipped local rules, which carry no URL pattern.
RuleLiterals local_rule(std::string window) { return {OriginKind::local, "", {std::move(window)}}; }
RuleLiterals remote_rule(std::string url, std::string window) {
  return {OriginKind::remote, std::move(url), {std::move(window)}};
}

struct Outcome {
  bool panicked = false;
  std::string message;
  std::string report;
  long leaked_blocks = 0;
};

Outcome build_expecting_panic(const PolicyLiterals& literals, std::source_location where) {
  Outcome out;
  // Room for the message before counting starts, so that copying it out of
  // the caught panic allocates nothing inside the counted stretch.
  out.message.reserve(4096);
  ::testing::internal::CaptureStderr();
  // Capture starts before this count and is read back after the final one, so the capture's own
  // allocations fall outside the measured stretch.
  const long before = live_blocks.load();
  try {
    (void)build_access_control(literals, where);
  } catch (const PanicUnwind& unwind) {
    out.panicked = true;
    out.message.assign(unwind.message);
  }
  // Zero means every block taken during the failed build was freed again.
  out.leaked_blocks = live_blocks.load() - before;
  out.report = ::testing::internal::GetCapturedStderr();
  return out;
}

TEST(BuildFailure, RejectedLabelPatternPanicsAtThatStepAndReleasesAll) {
  struct Case {
    std::string key;
    std::vector<RuleLiterals> rules;
    std::string description;
  } const cases[] = {
      {"plugin:app|bundle_type",
       {local_rule("[main")},
       "invalid glob pattern \"[main\" at position 0: unclosed character set"},
      {"plugin:menu|get",
       {local_rule("main"), remote_rule("https://velmor.ai", "ma[z-a]in")},
       "invalid glob pattern \"ma[z-a]in\" at position 3: range z-a ends before it starts"},
      {"save_download",
       {local_rule("main"), remote_rule("https://velmor.ai", "main"), remote_rule("https://*.velmor.ai", "[")},
       "invalid glob pattern \"[\" at position 0: unclosed character set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::source_location where = std::source_location::current();
    const Outcome out = build_expecting_panic(with_rules_at(c.key, c.rules), where);
    ASSERT_TRUE(out.panicked);
    EXPECT_EQ(out.message, std::string(unwrap_prefix) + c.description);
    EXPECT_NE(out.report.find("panicked at "), std::string::npos) << out.report;
    // The report must carry the caller's line and column taken from `where`, followed by the
    // message on a line of its own.
    EXPECT_NE(out.report.find(":" + std::to_string(where.line()) + ":" + std::to_string(where.column()) + ":\n" +
                              out.message + "\n"),
              std::string::npos)
        << out.report;
    EXPECT_EQ(out.leaked_blocks, 0) << "blocks still allocated";
  }
}

TEST(BuildFailure, OnlyTheFirstRejectedLiteralIsReported) {
  PolicyLiterals literals = shipped_policy_literals();
  literals.rules_for_key.insert_or_assign("plugin:window|title", std::vector<RuleLiterals>{local_rule("[second")});
  // Although inserted second, plugin:event|emit sorts before plugin:window|title, so its pattern
  // is met first. The build stops there, and "[second" never reaches the report.
  literals.rules_for_key.insert_or_assign("plugin:event|emit", std::vector<RuleLiterals>{local_rule("[first")});
  const Outcome out = build_expecting_panic(literals, std::source_location::current());
  ASSERT_TRUE(out.panicked);
  EXPECT_NE(out.message.find("[first"), std::string::npos);
  EXPECT_EQ(out.report.find("[second"), std::string::npos);
  EXPECT_EQ(out.leaked_blocks, 0);
}

TEST(BuildFailure, WindowPatternIsCompiledBeforeTheUrlPattern) {
  // Both literals of one rule are bad: the label pattern is met first.
  const Outcome out = build_expecting_panic(with_rules_at("plugin:path|join", {remote_rule("https://[", "[x")}),
                                            std::source_location::current());
  ASSERT_TRUE(out.panicked);
  EXPECT_EQ(out.message,
            std::string(unwrap_prefix) + "invalid glob pattern \"[x\" at position 0: unclosed character set");
  EXPECT_EQ(out.leaked_blocks, 0);
}

TEST(BuildFailure, RejectedUrlPatternPanicsWithTheParsersDescription) {
  // The expected text is taken from the URL-pattern compiler itself, so the test follows whatever
  // wording it uses. The assertion first confirms that this input really is rejected.
  const Result<std::shared_ptr<const urlpattern::UrlPattern>> probe = urlpattern::UrlPattern::compile("https://[");
  ASSERT_FALSE(probe.has_value()) << "the URL-pattern compiler accepts \"https://[\"";
  for (const char* key : {"plugin:app|bundle_type", "plugin:tray|set_icon", "save_download"}) {
    SCOPED_TRACE(key);
    const Outcome out = build_expecting_panic(
        with_rules_at(key, {local_rule("main"), remote_rule("https://[", "main")}), std::source_location::current());
    ASSERT_TRUE(out.panicked);
    EXPECT_EQ(out.message, std::string(unwrap_prefix) + probe.error().text);
    EXPECT_EQ(out.leaked_blocks, 0);
  }
}

TEST(BuildFailure, ShippedLiteralsBuildAndAFailedBuildLeavesTheNextOneWhole) {
  (void)build_expecting_panic(with_rules_at("plugin:menu|new", {local_rule("[")}), std::source_location::current());
  const AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  EXPECT_EQ(acl.allowed_commands.size(), 95u);
  EXPECT_EQ(acl.manifests.size(), 14u);
}

}  // namespace
}  // namespace velmor::permissions
