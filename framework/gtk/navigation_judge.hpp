#pragma once

// The judge of a window's navigations: what the webview's policy and load
// signals report, decided once per navigation, without a GTK object in it.

#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace velmor::framework::gtk {

// Canonical form without the fragment, so the page's and the engine's
// spelling of one address compare equal.
std::string without_fragment(const std::string& address);

// What the webview does with a navigation, at one of its roads.
enum class Verdict {
  Proceed,   // the webview goes on
  Refuse,    // it stays on its document
  HandOver,  // it stays, and the address goes to the system's handler for it
};

// Who started a navigation, as far as the webview tells: the origin of the
// document its Referer names (none under a no-referrer policy, nor for an
// address of another program), and whether WebKit ran it inside a user gesture
// (its own flag, which it carries into timers and promises for a while, and
// into events it dispatches to other frames during the gesture).
struct Initiation {
  std::optional<std::string> origin;
  bool gesture = false;
};

// A navigation action of the webview as the judge reads it.
struct NavigationAction {
  std::string address;
  bool redirect = false;
  bool main_frame_redirect = false;          // at a redirect: one the main frame follows
  std::optional<std::string> first_address;  // at a redirect: where the navigation began
  bool link_or_form = false;
  bool loads_itself = false;   // the webview shows the address rather than another program
  bool same_document = false;  // a move to a fragment of the current document
  Initiation initiation;
};

// The user activation that a navigation nothing announced needs before its
// address may go to another program, given who started it: whether one is
// live, and using one up.
struct ActivationGate {
  std::function<bool(const Initiation&)> live;
  std::function<bool(const Initiation&)> take;
};

// The main frame's judgement of its current navigation. Every road that
// learns of one (its action, a redirect, its response, its failure) asks here,
// and only the first one asks the window's handler.
//
// WebKitGTK does not say which frame a navigation action is for. The main
// frame's relay reports the link or form it is about to follow, so such
// navigations are judged before any request leaves, and so are the main
// frame's server redirects, recognised by the address the webview reports.
// Other navigations the webview loads itself are judged at their response when
// it is the main frame's main resource; the rest fail in the main frame (and
// are judged at their failure) or quietly in their frame. A frame's navigation
// is never judged, whatever its address.
//
// An address leaves for another program (the window's hand-off of a refused
// one, or the engine's of one it cannot show) when the main frame's own click
// or submit announced the navigation; any other navigation (a script's, a
// frame's navigating the window, a redirect of such) needs a live user
// activation and uses it up, as the product's engine allows one launch per
// gesture. The activation must be one of the frame that started it: every
// action reports who that was (any frame's action, since the webview does not
// say which is the main frame's), and the later roads of the same address ask
// with it; a navigation whose starter was never reported has none.
class NavigationJudge {
 public:
  // `ask` gives the window's answer for an address, false when a fatal error
  // stopped it, told whether a refused address may be handed off; `stopping`
  // tells whether a fatal error is pending. Without a gate nothing
  // unannounced is handed off.
  NavigationJudge(std::function<bool(const std::string& address, bool may_hand_off)> ask,
                  std::function<bool()> stopping, ActivationGate gate = {})
      : ask_(std::move(ask)), stopping_(std::move(stopping)), gate_(std::move(gate)) {}

  // The relay's report of the link or form the main frame is about to follow.
  void activating(const std::string& address) { activation_ = without_fragment(address); }
  Verdict action(const NavigationAction& action);
  // A response for the main frame's main resource.
  Verdict response(const std::string& address);
  // A load that failed before it was committed, so before its response: it
  // is judged now, unless it was already.
  Verdict failed(const std::string& address, bool loads_itself);
  // Where one navigation of the main frame ends, so that the next one is
  // judged afresh.
  void started();
  void committed();
  // A server redirect is normally judged at its own navigation action; one
  // that was not is judged as it is announced, and a refused one stops the
  // load, so no later hop is requested.
  Verdict redirected(const std::string& address);
  // Who started the latest action of any frame to `address`, as it reported;
  // nobody, without a gesture, when none did.
  Initiation initiation_of(const std::string& address) const;

 private:
  bool judge(const std::string& address);
  bool may_hand_off(const std::string& address) const {
    return announced_ || (gate_.live && gate_.live(initiation_of(address)));
  }
  bool take_activation(const std::string& address) const { return gate_.take && gate_.take(initiation_of(address)); }
  void started_by(const std::string& address, Initiation initiation);
  void forget() {
    judged_.reset();
    announced_ = false;
  }

  struct Judgment {
    std::string address;  // without the fragment
    bool allowed;
  };
  std::function<bool(const std::string&, bool)> ask_;
  std::function<bool()> stopping_;
  ActivationGate gate_;
  bool announced_ = false;  // the current navigation is one a click of the main frame announced
  std::string activation_;  // without the fragment
  std::optional<Judgment> judged_;
  bool judged_before_start_ = false;  // judged at its action: the load's start keeps it
  // The latest actions' starters, by address without the fragment, newest
  // last; enough that a page's burst of frames does not push out the main
  // frame's own.
  static constexpr std::size_t starters_kept = 128;
  std::deque<std::pair<std::string, Initiation>> starters_;
};

}  // namespace velmor::framework::gtk
