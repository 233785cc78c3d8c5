/*
 * Tests the user-activation rules. own_origin decides which origins count as the product's own
 * host, and download_need names whose click a started download must spend. UserActivations records
 * each click with the chain of frame origins it happened in and lets one use of it be spent within
 * a fixed lifespan. Activations are spent through of_origin, of_stranger and for_starter, each
 * taking a flag that says whether to spend or only look, while latest reports the newest live
 * chain.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/gtk/user_activation.hpp"

namespace velmor::framework::gtk {
namespace {

using namespace std::chrono_literals;

TEST(OwnOrigin, IsHttpsOnTheHostOrASubdomain) {
  struct Case {
    std::string origin;
    bool own;
  };
  // Only https counts, on the host itself, any subdomain or any port. A look-alike host, a leading
  // dot, a path, a blob wrapper, opaque and empty origins do not, and an empty host matches
  // nothing.
  const std::vector<Case> cases = {
      {"https://velmor.ai", true},
      {"https://a.velmor.ai", true},
      {"https://b.a.velmor.ai", true},
      {"https://velmor.ai:8443", true},
      {"http://velmor.ai", false},
      {"https://xvelmor.ai", false},
      {"https://velmor.ai.other.test", false},
      {"https://.velmor.ai", false},
      {"https://other.test", false},
      {"null", false},
      {"", false},
      {"https://velmor.ai/path", false},
      {"blob:https://velmor.ai/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(own_origin(c.origin, "velmor.ai"), c.own) << c.origin;
  EXPECT_FALSE(own_origin("https://velmor.ai", ""));
}

TEST(DownloadNeed, NamesWhoseClickAStartedDownloadNeeds) {
  using Kind = DownloadNeed::Kind;
  struct Case {
    std::string name;
    DownloadStart start;
    Kind kind;
    std::string origin;
  };
  // Each start gives the URL, a referrer, and the request's destination and site values where
  // sent. A referrer names the origin to pay, but an opaque one makes it unknown even on
  // same-origin. Without a referrer, a same-origin frame, a download attribute with no headers, or
  // a blob pays with the URL's or blob's own origin. Other cases are unknown, and origins of the
  // own host need nothing.
  const std::vector<Case> cases = {
      {"the product's frame", {"https://velmor.ai/f.bin", "https://velmor.ai/", "iframe"}, Kind::nothing, ""},
      {"a subdomain's page", {"https://cdn.other.test/f.bin", "https://app.velmor.ai/x", "iframe"}, Kind::nothing, ""},
      {"the window's own load", {"https://velmor.ai/f.bin", std::nullopt, "document", "none"}, Kind::nothing, ""},
      {"a stranger navigating the main frame with no referrer",
       {"https://velmor.ai/f.bin", std::nullopt, "document", "cross-site"},
       Kind::unknown,
       ""},
      {"a frame with no referrer on its own origin",
       {"https://other.test/.gitconfig", std::nullopt, "iframe", "same-origin"},
       Kind::of_origin,
       "https://other.test"},
      {"the product's frame with no referrer on its own origin",
       {"https://velmor.ai/f.bin", std::nullopt, "iframe", "same-origin"},
       Kind::nothing,
       ""},
      {"a stranger's download attribute, which sends no headers",
       {"https://other.test/spam.bin", std::nullopt, std::nullopt, std::nullopt},
       Kind::of_origin,
       "https://other.test"},
      {"the product's download attribute",
       {"https://velmor.ai/f.bin", std::nullopt, std::nullopt, std::nullopt},
       Kind::nothing,
       ""},
      {"a stranger's frame",
       {"https://other.test/spam.bin", "https://other.test/ad", "iframe"},
       Kind::of_origin,
       "https://other.test"},
      {"a stranger's frame on a product address",
       {"https://velmor.ai/f.bin", "https://other.test/", "iframe"},
       Kind::of_origin,
       "https://other.test"},
      {"a stranger navigating the main frame",
       {"https://velmor.ai/f.bin", "https://other.test/", "document"},
       Kind::of_origin,
       "https://other.test"},
      {"a plain http page of the product's host",
       {"http://velmor.ai/f", "http://velmor.ai/", "iframe"},
       Kind::of_origin,
       "http://velmor.ai"},
      {"a stranger's blob",
       {"blob:https://other.test/1-2", std::nullopt, std::nullopt},
       Kind::of_origin,
       "https://other.test"},
      {"the product's blob", {"blob:https://velmor.ai/1-2", std::nullopt, std::nullopt}, Kind::nothing, ""},
      {"an opaque origin's blob", {"blob:null/1-2", std::nullopt, std::nullopt}, Kind::unknown, ""},
      {"a frame that sends no referrer elsewhere",
       {"https://other.test/.gitconfig", std::nullopt, "iframe", "cross-site"},
       Kind::unknown,
       ""},
      {"a frame that sends no referrer, nor a site",
       {"https://other.test/.gitconfig", std::nullopt, "iframe"},
       Kind::unknown,
       ""},
      {"a data: address from nobody known", {"data:,x", std::nullopt, std::nullopt}, Kind::unknown, ""},
      {"a referrer with an opaque origin", {"https://other.test/f", "about:srcdoc", "document"}, Kind::unknown, ""},
      {"a referrer with an opaque origin on the site's own origin",
       {"https://other.test/f", "about:srcdoc", "iframe", "same-origin"},
       Kind::unknown,
       ""},
  };
  for (const auto& c : cases) {
    DownloadNeed need = download_need(c.start, "velmor.ai");
    EXPECT_EQ(need.kind, c.kind) << c.name;
    EXPECT_EQ(need.origin, c.origin) << c.name;
  }
}

TEST(UserActivations, EachActivationAllowsOneThingOfItsFramesForAFewSeconds) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations("velmor.ai");
  EXPECT_FALSE(activations.of_stranger(start, false));

  // A click in a stranger's frame inside the product's page.
  activations.record({"https://other.test", "https://velmor.ai"}, start);
  // Only an origin in the chain may use the click. The first call passing true spends it for the
  // whole chain, so a later spending call by the frame, or by of_stranger, finds nothing.
  EXPECT_FALSE(activations.of_origin("https://evil.example", start, true));
  EXPECT_FALSE(activations.of_origin("null", start, true));
  EXPECT_TRUE(activations.of_origin("https://other.test", start + 1s, false));
  EXPECT_TRUE(activations.of_origin("https://velmor.ai", start + 1s, true));
  EXPECT_FALSE(activations.of_origin("https://other.test", start + 1s, true));
  EXPECT_FALSE(activations.of_stranger(start + 1s, true));

  // Two clicks, two uses, oldest first; the second outlives the first.
  activations.record({"https://other.test"}, start + 2s);
  activations.record({"https://evil.example", "https://other.test"}, start + 4s);
  EXPECT_TRUE(activations.of_origin("https://other.test", start + 3s, true));
  EXPECT_TRUE(activations.of_origin("https://evil.example", start + 4s, false));
  EXPECT_FALSE(activations.of_origin("https://evil.example", start + 4s + UserActivations::lifespan, false));

  // The product's own clicks and keys never pay for what a frame that cannot
  // be told started; a stranger's click does, once.
  for (int i = 0; i < 11; ++i) activations.record({"https://velmor.ai"}, start + 10s);
  EXPECT_FALSE(activations.of_stranger(start + 11s, true));
  activations.record({"https://other.test", "https://velmor.ai"}, start + 12s);
  // The stranger's click at 12 s is spent once, and the product's own clicks from 10 s stay live
  // for of_origin.
  EXPECT_TRUE(activations.of_stranger(start + 14s, true));
  EXPECT_FALSE(activations.of_stranger(start + 14s, true));
  EXPECT_TRUE(activations.of_origin("https://velmor.ai", start + 14s, false));
}

TEST(UserActivations, PayOnlyWithAnActivationOfTheStarter) {
  // Every case records its clicks one second before now, and, when reached, a stranger's frame
  // half a second before.
  const auto now = ActivationClock::time_point{} + 100s;
  const std::vector<std::string> own_click = {"https://velmor.ai"};
  const std::vector<std::string> stranger_click = {"https://other.test", "https://velmor.ai"};
  const std::vector<std::string> nested_click = {"https://evil.example", "https://other.test", "https://velmor.ai"};
  // Left counts what remains by spending each kind until it runs out.
  struct Left {
    int strangers;  // activations begun in a stranger's frame
    int own;        // begun in the product's
    bool operator==(const Left&) const = default;
  };
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> clicks;  // live, oldest first
    bool reached;                                  // a stranger's frame was reached after them
    std::optional<std::string> starter;
    bool gesture;
    bool paid;
    Left left;
  };
  const std::string own = "https://velmor.ai", other = "https://other.test";
  // A named starter is paid only from a click whose chain holds it. So a stranger never spends the
  // product's clicks, while the product may spend a click in a frame it embeds. With no starter
  // the stranger's click goes first, and a gesture may spend an own click only if no stranger's
  // frame was reached after it. An opaque starter and no click never pay.
  const std::vector<Case> cases = {
      {"the product's script, by its Referer, on the product's click", {own_click}, false, own, false, true, {0, 0}},
      {"the product's script on a click in a frame inside it", {stranger_click}, false, own, false, true, {0, 0}},
      {"a stranger, by its Referer, on the product's clicks",
       {own_click, own_click},
       false,
       other,
       true,
       false,
       {0, 2}},
      {"a stranger on its own click", {own_click, stranger_click}, false, other, false, true, {0, 1}},
      {"a stranger on a click in a frame inside it", {nested_click}, false, other, false, true, {0, 0}},
      {"nobody named and no gesture: only a stranger's click",
       {own_click, stranger_click},
       false,
       std::nullopt,
       false,
       true,
       {0, 1}},
      {"nobody named and no gesture: never the product's clicks",
       {own_click, own_click},
       false,
       std::nullopt,
       false,
       false,
       {0, 2}},
      {"nobody named in a gesture: the stranger's click first",
       {own_click, stranger_click},
       false,
       std::nullopt,
       true,
       true,
       {0, 1}},
      {"nobody named in the product's gesture", {own_click}, false, std::nullopt, true, true, {0, 0}},
      {"nobody named in a gesture a stranger's frame may have shared",
       {own_click},
       true,
       std::nullopt,
       true,
       false,
       {0, 1}},
      {"an opaque starter", {own_click}, false, "null", true, false, {0, 1}},
      {"no click at all", {}, false, std::nullopt, true, false, {0, 0}},
  };
  for (const auto& c : cases) {
    // clicked rebuilds the same state on each call, so the expired check and the live checks start
    // from identical clicks.
    const auto clicked = [&] {
      UserActivations activations("velmor.ai");
      for (const auto& click : c.clicks) activations.record(click, now - 1s);
      if (c.reached) activations.reached_stranger(now - 500ms);
      return activations;
    };
    // A click long ago pays for nothing.
    EXPECT_FALSE(clicked().for_starter(c.starter, c.gesture, now + UserActivations::lifespan, false)) << c.name;

    UserActivations activations = clicked();
    // Looking and spending must agree; only the call passing true spends, and the Left count shows
    // a single click used.
    EXPECT_EQ(activations.for_starter(c.starter, c.gesture, now, false), c.paid) << c.name;
    EXPECT_EQ(activations.for_starter(c.starter, c.gesture, now, true), c.paid) << c.name;
    Left left{0, 0};
    while (activations.of_stranger(now, true)) ++left.strangers;
    while (activations.of_origin(own, now, true)) ++left.own;
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST(UserActivations, TellTheFrameActedInLastWhileItsInputIsLive) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations("velmor.ai");
  EXPECT_FALSE(activations.latest(start));
  activations.record({"https://velmor.ai"}, start);
  activations.record({"https://other.test", "https://velmor.ai"}, start + 1s);
  using Origins = std::vector<std::string>;
  // latest gives the newest live click's whole chain, innermost origin first.
  EXPECT_EQ(activations.latest(start + 1s), (Origins{"https://other.test", "https://velmor.ai"}));
  // Using the activations up does not change who acted last.
  while (activations.of_stranger(start + 2s, true) || activations.of_origin("https://velmor.ai", start + 2s, true)) {
  }
  EXPECT_EQ(activations.latest(start + 2s), (Origins{"https://other.test", "https://velmor.ai"}));
  // Once the newest click's lifespan has passed latest is empty; the older click expired a second
  // before it.
  EXPECT_FALSE(activations.latest(start + 1s + UserActivations::lifespan));
}

TEST(UserActivations, KeepsABoundedNumber) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations("velmor.ai");
  // A thousand clicks at one moment are recorded, but fewer than that can be spent, so some are
  // dropped past a cap while at least one remains.
  for (int i = 0; i < 1000; ++i) activations.record({"https://other.test"}, start);
  int used = 0;
  while (activations.of_stranger(start, true)) ++used;
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 1000);
}

}  // namespace
}  // namespace velmor::framework::gtk
