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
  const std::vector<Case> cases = {
      {"the product's frame", {"https://velmor.ai/f.bin", "https://velmor.ai/", "iframe"}, Kind::nothing, ""},
      {"a subdomain's page", {"https://cdn.other.test/f.bin", "https://app.velmor.ai/x", "iframe"}, Kind::nothing, ""},
      {"the main frame's own load", {"https://velmor.ai/f.bin", std::nullopt, "document"}, Kind::nothing, ""},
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
      {"an opaque origin's blob", {"blob:null/1-2", std::nullopt, std::nullopt}, Kind::any, ""},
      {"a frame that sends no referrer", {"https://other.test/.gitconfig", std::nullopt, "iframe"}, Kind::any, ""},
      {"a data: address from nobody known", {"data:,x", std::nullopt, std::nullopt}, Kind::any, ""},
      {"a referrer with an opaque origin", {"https://other.test/f", "about:srcdoc", "document"}, Kind::any, ""},
  };
  for (const auto& c : cases) {
    DownloadNeed need = download_need(c.start, "velmor.ai");
    EXPECT_EQ(need.kind, c.kind) << c.name;
    EXPECT_EQ(need.origin, c.origin) << c.name;
  }
}

TEST(UserActivations, EachActivationAllowsOneThingOfItsFramesForAFewSeconds) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations;
  EXPECT_FALSE(activations.any(start, false));

  // A click in a stranger's frame inside the product's page.
  activations.record({"https://other.test", "https://velmor.ai"}, start);
  EXPECT_FALSE(activations.of_origin("https://evil.example", start, true));
  EXPECT_FALSE(activations.of_origin("null", start, true));
  EXPECT_TRUE(activations.of_origin("https://other.test", start + 1s, false));
  EXPECT_TRUE(activations.of_origin("https://velmor.ai", start + 1s, true));
  EXPECT_FALSE(activations.of_origin("https://other.test", start + 1s, true));
  EXPECT_FALSE(activations.any(start + 1s, true));

  // Two clicks, two uses, oldest first; the second outlives the first.
  activations.record({"https://other.test"}, start + 2s);
  activations.record({"https://evil.example", "https://other.test"}, start + 4s);
  EXPECT_TRUE(activations.of_origin("https://other.test", start + 3s, true));
  EXPECT_TRUE(activations.of_origin("https://evil.example", start + 4s, false));
  EXPECT_FALSE(activations.of_origin("https://evil.example", start + 4s + UserActivations::lifespan, false));

  activations.record({"https://velmor.ai"}, start + 10s);
  EXPECT_TRUE(activations.any(start + 14s, true));
  EXPECT_FALSE(activations.any(start + 14s, true));
}

TEST(UserActivations, TellTheFrameActedInLastWhileItsInputIsLive) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations;
  EXPECT_FALSE(activations.latest(start));
  activations.record({"https://velmor.ai"}, start);
  activations.record({"https://other.test", "https://velmor.ai"}, start + 1s);
  using Origins = std::vector<std::string>;
  EXPECT_EQ(activations.latest(start + 1s), (Origins{"https://other.test", "https://velmor.ai"}));
  // Using the activations up does not change who acted last.
  while (activations.any(start + 2s, true)) {
  }
  EXPECT_EQ(activations.latest(start + 2s), (Origins{"https://other.test", "https://velmor.ai"}));
  EXPECT_FALSE(activations.latest(start + 1s + UserActivations::lifespan));
}

TEST(UserActivations, KeepsABoundedNumber) {
  const auto start = ActivationClock::time_point{} + 100s;
  UserActivations activations;
  for (int i = 0; i < 1000; ++i) activations.record({"https://other.test"}, start);
  int used = 0;
  while (activations.any(start, true)) ++used;
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 1000);
}

}  // namespace
}  // namespace velmor::framework::gtk
