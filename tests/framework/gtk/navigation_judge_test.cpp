/*
 * Tests NavigationJudge, which gives each navigation one verdict (Proceed, Refuse or HandOver) by
 * asking the window about addresses. It learns of a navigation through its action, start,
 * response, failure, redirect and commit calls. A click the main frame announced with activating
 * is judged at its action, and that judgement carries through the navigation's later calls until a
 * commit, or a start that no action judged, clears it. Handing an address off without an announced
 * click needs the ActivationGate to spend an activation, and the gate is given the initiation
 * recorded at that address's latest action.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/gtk/navigation_judge.hpp"

namespace velmor::framework::gtk {
namespace {

// A link or form navigation; loads_itself false marks an address the webview will not load itself,
// as for mailto and zoommtg here, which turns an allowed verdict into HandOver.
NavigationAction link(std::string address, bool loads_itself = true) {
  NavigationAction action;
  action.address = std::move(address);
  action.link_or_form = true;
  action.loads_itself = loads_itself;
  return action;
}

// A navigation with no link or form flag, as a script makes; action returns Proceed for it without
// asking, and the response or failure does the asking.
NavigationAction script(std::string address) {
  NavigationAction action;
  action.address = std::move(address);
  action.loads_itself = true;
  return action;
}

// A redirect hop; main_frame says whether the hop is the main frame's, and first is the address
// the navigation began at, which is also asked about when nothing judged the navigation yet.
NavigationAction redirect(std::string address, bool main_frame, std::optional<std::string> first) {
  NavigationAction action;
  action.address = std::move(address);
  action.redirect = true;
  action.main_frame_redirect = main_frame;
  action.first_address = std::move(first);
  action.loads_itself = true;
  return action;
}

TEST(NavigationJudge, AsksTheWindowOncePerNavigationWhicheverRoadsLearnOfIt) {
  using Steps = std::function<std::vector<Verdict>(NavigationJudge&)>;
  struct Case {
    std::string name;
    bool stopping;
    Steps steps;
    std::vector<Verdict> verdicts;
    std::vector<std::string> asked;
  };
  using enum Verdict;
  const std::string page = "https://a.test/next";
  const std::string refused = "https://refused.test/";
  // The fake window below refuses any address containing "refused" and allows the rest, so page is
  // allowed and refused is not.
  const std::vector<Case> cases = {
      {"a followed link is judged at its action, and its start keeps the judgement for its response",
       false,
       [&](NavigationJudge& judge) {
         // The activation matches the link despite its fragment, so the link is asked about at its
         // action, and its response is not asked again.
         judge.activating(page + "#top");
         Verdict at_action = judge.action(link(page));
         judge.started();
         return std::vector{at_action, judge.response(page)};
       },
       {Proceed, Proceed},
       {page}},
      {"a script's navigation is left to its response",
       false,
       [&](NavigationJudge& judge) {
         // A script's action proceeds without asking, and only its response is asked about.
         Verdict at_action = judge.action(script(page));
         judge.started();
         return std::vector{at_action, judge.response(page)};
       },
       {Proceed, Proceed},
       {page}},
      {"an activation of another address does not make a link judged at its action",
       false,
       [&](NavigationJudge& judge) {
         judge.activating("https://a.test/other");
         return std::vector{judge.action(link(page))};
       },
       {Proceed},
       {}},
      {"an activation is used once",
       false,
       [&](NavigationJudge& judge) {
         // The activation is used up by the first link even though its address differs, so the
         // second, matching link is not judged at its action either.
         judge.activating(page);
         Verdict first = judge.action(link(refused));
         return std::vector{first, judge.action(link(page))};
       },
       {Proceed, Proceed},
       {}},
      {"a refused link stays",
       false,
       [&](NavigationJudge& judge) {
         // The activation matches, so the refused link is asked about at its action and refused
         // there.
         judge.activating(refused);
         return std::vector{judge.action(link(refused))};
       },
       {Refuse},
       {refused}},
      {"an allowed link to another program is handed over",
       false,
       [&](NavigationJudge& judge) {
         judge.activating("mailto:someone@a.test");
         // The address is allowed but not loaded by the webview itself, so the verdict is
         // HandOver.
         return std::vector{judge.action(link("mailto:someone@a.test", false))};
       },
       {HandOver},
       {"mailto:someone@a.test"}},
      // The window's answer may still be yes: it was given before the error.
      {"nothing is handed over or followed once a fatal error is pending",
       true,
       [&](NavigationJudge& judge) {
         // With stopping true every verdict is Refuse, although the window is still asked each
         // time and allows the mailto and page addresses.
         judge.activating("mailto:someone@a.test");
         return std::vector{judge.action(link("mailto:someone@a.test", false)), judge.failed("tel:1", false),
                            judge.redirected(page)};
       },
       {Refuse, Refuse, Refuse},
       {"mailto:someone@a.test", "tel:1", page}},
      {"a main-frame redirect of an unjudged navigation is judged at its first address too",
       false,
       [&](NavigationJudge& judge) { return std::vector{judge.action(redirect(page, true, refused))}; },
       {Refuse},
       {refused}},
      {"a main-frame redirect of a judged navigation asks for its new address only",
       false,
       [&](NavigationJudge& judge) {
         judge.activating(page);
         Verdict at_action = judge.action(link(page));
         // The link was judged at its action, so the main-frame redirect asks about its new
         // address only and not its first.
         return std::vector{at_action, judge.action(redirect(refused, true, page))};
       },
       {Proceed, Refuse},
       {page, refused}},
      {"a frame's redirect is never judged",
       false,
       [&](NavigationJudge& judge) { return std::vector{judge.action(redirect(refused, false, page))}; },
       {Proceed},
       {}},
      {"a failed load shows its own address, gives another program's to it and keeps a refused one off",
       false,
       [&](NavigationJudge& judge) {
         // A true second argument proceeds for an allowed address and a false one hands it over; a
         // refused address is refused either way.
         return std::vector{judge.failed(page, true), judge.failed("tel:1", false), judge.failed(refused, true)};
       },
       {Proceed, HandOver, Refuse},
       {page, "tel:1", refused}},
      {"a redirect announced by the load is judged",
       false,
       [&](NavigationJudge& judge) {
         return std::vector{judge.redirected(page), judge.redirected(refused)};
       },
       {Proceed, Refuse},
       {page, refused}},
      {"a committed load ends the navigation, so the next one is judged afresh",
       false,
       [&](NavigationJudge& judge) {
         Verdict first = judge.response(page);
         // committed ends the navigation, so the response for page#again is asked about afresh.
         judge.committed();
         return std::vector{first, judge.response(page + "#again")};
       },
       {Proceed, Proceed},
       {page, page + "#again"}},
      {"a start not judged at its action forgets an earlier judgement",
       false,
       [&](NavigationJudge& judge) {
         Verdict first = judge.redirected(page);
         // started with no judgement from an action clears the earlier one, so the response asks
         // about page a second time.
         judge.started();
         return std::vector{first, judge.response(page)};
       },
       {Proceed, Proceed},
       {page, page}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    // The user has always just clicked: the gate plays no part here.
    NavigationJudge judge(
        [&](const std::string& address, bool) {
          // Records each address asked about and allows any without "refused"; the hand-off flag
          // plays no part in this test.
          asked.push_back(address);
          return address.find("refused") == std::string::npos;
        },
        [&] { return c.stopping; },
        ActivationGate{[](const Initiation&) { return true; }, [](const Initiation&) { return true; }});
    EXPECT_EQ(c.steps(judge), c.verdicts) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(NavigationJudge, HandsOffWhatNoClickAnnouncedOnlyWithAnActivationAndUsesItUp) {
  using Steps = std::function<std::vector<Verdict>(NavigationJudge&)>;
  struct Case {
    std::string name;
    // activations is the count the gate starts with, and left is the count expected after the
    // steps.
    int activations;  // live at the start
    Steps steps;
    std::vector<Verdict> verdicts;
    std::vector<std::pair<std::string, bool>> asked;  // address, may hand off
    int left;
  };
  using enum Verdict;
  const std::string away = "https://refused.test/";
  const std::vector<Case> cases = {
      {"a script's navigation to another program needs an activation",
       0,
       [&](NavigationJudge& judge) {
         judge.started();
         // With no activation the window is asked with hand-off not allowed, and the verdict is
         // Refuse even though it allows foo:bar.
         return std::vector{judge.failed("foo:bar", false)};
       },
       {Refuse},
       {{"foo:bar", false}},
       0},
      {"one activation, one hand-off, however often a frame tries",
       1,
       [&](NavigationJudge& judge) {
         std::vector<Verdict> out;
         // Only the first failure is offered a hand-off and spends the one activation; each later
         // start is asked with false and refused.
         for (int i = 0; i < 3; ++i) {
           judge.started();
           out.push_back(judge.failed("foo:" + std::to_string(i), false));
         }
         return out;
       },
       {HandOver, Refuse, Refuse},
       {{"foo:0", true}, {"foo:1", false}, {"foo:2", false}},
       0},
      {"a refused address of a script goes to the system only with an activation, which it uses",
       1,
       [&](NavigationJudge& judge) {
         judge.started();
         // Hand-off was offered, so the activation is spent even though the address is refused,
         // and the second response is asked with false.
         Verdict first = judge.response(away);
         judge.started();
         return std::vector{first, judge.response(away + "again")};
       },
       {Refuse, Refuse},
       {{away, true}, {away + "again", false}},
       0},
      {"a navigation that stays uses nothing",
       1,
       [&](NavigationJudge& judge) {
         judge.started();
         // An address the webview keeps proceeds without spending the activation, and the failure
         // of the same navigation is not asked about again.
         return std::vector{judge.response("https://a.test/"), judge.failed("https://a.test/", true)};
       },
       {Proceed, Proceed},
       {{"https://a.test/", true}},
       1},
      {"a click the main frame announced hands off every time and uses nothing",
       0,
       [&](NavigationJudge& judge) {
         std::vector<Verdict> out;
         for (int i = 0; i < 3; ++i) {
           // An announced click matching the link may hand off without the gate, so the count
           // stays at 0 however many times it happens.
           judge.activating("zoommtg:join");
           out.push_back(judge.action(link("zoommtg:join", false)));
         }
         judge.activating(away);
         out.push_back(judge.action(link(away)));
         return out;
       },
       {HandOver, HandOver, HandOver, Refuse},
       {{"zoommtg:join", true}, {"zoommtg:join", true}, {"zoommtg:join", true}, {away, true}},
       0},
      {"a server redirect of an announced click keeps its announcement",
       0,
       [&](NavigationJudge& judge) {
         judge.activating("https://a.test/go");
         Verdict at_action = judge.action(link("https://a.test/go"));
         judge.started();
         // The redirect keeps the click's announcement, so its new address is still asked with
         // hand-off allowed.
         return std::vector{at_action, judge.action(redirect(away, true, "https://a.test/go"))};
       },
       {Proceed, Refuse},
       {{"https://a.test/go", true}, {away, true}},
       0},
      {"the next navigation is no longer announced",
       0,
       [&](NavigationJudge& judge) {
         judge.activating("https://a.test/go");
         Verdict at_action = judge.action(link("https://a.test/go"));
         judge.started();
         // committed ends the announced navigation, so the next start has no announcement, and
         // with no activations foo:bar is refused.
         judge.committed();
         judge.started();
         return std::vector{at_action, judge.failed("foo:bar", false)};
       },
       {Proceed, Refuse},
       {{"https://a.test/go", true}, {"foo:bar", false}},
       0},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, bool>> asked;
    int live = c.activations;
    NavigationJudge judge(
        [&](const std::string& address, bool may_hand_off) {
          asked.emplace_back(address, may_hand_off);
          return address.find("refused") == std::string::npos;
        },
        [] { return false; },
        ActivationGate{[&](const Initiation&) { return live > 0; },
                       [&](const Initiation&) {
                         // The first gate callback only reports whether an activation is live;
                         // this one spends one and returns false when none is left.
                         if (live == 0) return false;
                         --live;
                         return true;
                       }});
    EXPECT_EQ(c.steps(judge), c.verdicts) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(live, c.left) << c.name;
  }
}

TEST(NavigationJudge, AsksTheGateWithWhoStartedTheAddressAtItsAction) {
  using Steps = std::function<std::vector<Verdict>(NavigationJudge&)>;
  struct Case {
    std::string name;
    Steps steps;
    std::vector<Verdict> verdicts;
    std::vector<std::pair<std::optional<std::string>, bool>> taken;  // starter, gesture of each activation used
  };
  using enum Verdict;
  const std::string away = "https://refused.test/";
  const std::string stranger = "https://other.test";
  // Builds a script navigation that records its starter, an origin or none, and whether a user
  // gesture began it.
  const auto started = [](std::string address, std::optional<std::string> origin, bool gesture) {
    NavigationAction action = script(std::move(address));
    action.initiation = {std::move(origin), gesture};
    return action;
  };
  const std::vector<Case> cases = {
      {"a script's address of another program, at its failure",
       [&](NavigationJudge& judge) {
         // The action proceeds without asking; when the failure hands the address off, the gate
         // spends an activation with that action's initiation.
         Verdict at_action = judge.action(started("zoommtg:x", std::nullopt, true));
         judge.started();
         return std::vector{at_action, judge.failed("zoommtg:x", false)};
       },
       {Proceed, HandOver},
       {{std::nullopt, true}}},
      {"a refused address, at its response, by the fragment-less address",
       [&](NavigationJudge& judge) {
         // The action's address has a fragment, yet the response for the bare address still finds
         // its initiation.
         Verdict at_action = judge.action(started(away + "#a", stranger, false));
         judge.started();
         return std::vector{at_action, judge.response(away)};
       },
       {Proceed, Refuse},
       {{stranger, false}}},
      {"the latest action of an address counts",
       [&](NavigationJudge& judge) {
         judge.action(started("zoommtg:x", stranger, true));
         // Two actions report the same address, and the gate sees the second one's initiation.
         judge.action(started("zoommtg:x", std::nullopt, false));
         judge.started();
         return std::vector{judge.failed("zoommtg:x", false)};
       },
       {HandOver},
       {{std::nullopt, false}}},
      {"an address no action reported has no starter and no gesture",
       [&](NavigationJudge& judge) {
         judge.action(started("zoommtg:y", stranger, true));
         judge.started();
         // The failed address matches no action, so the gate gets no origin and no gesture.
         return std::vector{judge.failed("zoommtg:x", false)};
       },
       {HandOver},
       {{std::nullopt, false}}},
      {"a redirect's hop was started by whoever started the first",
       [&](NavigationJudge& judge) {
         judge.action(started("https://a.test/go", stranger, true));
         judge.started();
         NavigationAction hop = redirect(away, true, "https://a.test/go");
         // The hop's own initiation is ignored, and the gate sees the starter and gesture of the
         // navigation's first action.
         hop.initiation = {std::nullopt, false};
         return std::vector{judge.action(hop)};
       },
       {Refuse},
       {{stranger, true}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::optional<std::string>, bool>> taken;
    NavigationJudge judge(
        [&](const std::string& address, bool) { return address.find("refused") == std::string::npos; },
        [] { return false; },
        ActivationGate{[](const Initiation&) { return true; },
                       [&](const Initiation& who) {
                         // Records the starter and gesture of each activation the judge spends.
                         taken.emplace_back(who.origin, who.gesture);
                         return true;
                       }});
    EXPECT_EQ(c.steps(judge), c.verdicts) << c.name;
    EXPECT_EQ(taken, c.taken) << c.name;
  }
}

}  // namespace
}  // namespace velmor::framework::gtk
