#pragma once

// The user activations the relays report, and whose activation a navigation
// or a download needs.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::framework::gtk {

using ActivationClock = std::chrono::steady_clock;

// Whether `origin` (serialised, "https://a.velmor.ai") is https on `own_host`
// or on one of its subdomains.
bool own_origin(std::string_view origin, std::string_view own_host);

// The serialised origin of a document's address, as a Referer names it; a
// blob: address has its creator's. Nothing for an opaque one.
std::optional<std::string> origin_of(std::string_view address);

// What the webview tells of a download as it starts. It does not say which
// frame started it; the request's Referer names the document that did, with
// the referrer policy that document chose, a blob: address its creator, and
// Sec-Fetch-Site whether the starter is of the address's own origin. A
// download WebKit makes of a link's download attribute carries none of these
// headers: it honours that attribute only on its document's own origin.
struct DownloadStart {
  std::string address;
  std::optional<std::string> referrer;
  std::optional<std::string> destination;  // Sec-Fetch-Dest
  std::optional<std::string> site = {};    // Sec-Fetch-Site: "none" for the window's own load
};

// Whose user activation a download needs, as the product's engine has it: a
// frame of another origin saves nothing without a click in it (such a frame
// stands in for its ad frames), and each activation allows one download.
struct DownloadNeed {
  enum class Kind {
    nothing,    // the application's own documents, and the window's own load
    of_origin,  // a stranger's document: a click in a frame of that origin
    unknown,    // a starter that cannot be told: see `UserActivations::for_starter`
  };
  Kind kind = Kind::nothing;
  std::string origin;  // of_origin only
};
DownloadNeed download_need(const DownloadStart& start, std::string_view own_host);

// The user's input as the frames report it. Each report is one activation of
// the frame it came from and of that frame's ancestors (a click in a frame
// activates the frames around it, never those inside it), kept for as long as
// the product's engine keeps a transient activation. An activation allows one
// thing that needs one, and is then gone.
//
// The engine learns a frame only by its origin, so an activation counts for
// every frame of the origins it names. The application's own are those of
// `own_host` (see `own_origin`).
class UserActivations {
 public:
  static constexpr std::chrono::milliseconds lifespan{5000};

  explicit UserActivations(std::string own_host = {}) : own_host_(std::move(own_host)) {}

  // `origins`: the frame's own first, then its ancestors'.
  void record(std::vector<std::string> origins, ActivationClock::time_point at);
  // A trusted event reached a frame of another origin than the application's
  // from outside it (its window lost or got the focus, or a message came from
  // another window): WebKit runs such handlers inside the gesture of whatever the
  // user is doing, so the application's activations live now may have paid
  // for that frame's script and no longer vouch for a navigation nobody named.
  void reached_stranger(ActivationClock::time_point at);
  // Whether an activation of a frame of `origin` is live; when `take`, it is
  // used up. An opaque origin never has one.
  bool of_origin(std::string_view origin, ActivationClock::time_point now, bool take);
  // For what a frame that cannot be told started: an activation that began in
  // a frame of another origin than the application's.
  bool of_stranger(ActivationClock::time_point now, bool take);
  // For a navigation whose starter the webview did not name but ran inside a
  // user gesture: a stranger's activation first (its frame's timers and
  // promises carry its gesture), then one of the application's that no
  // stranger's frame may have shared.
  bool of_gesture(ActivationClock::time_point now, bool take);
  // What a download or a navigation nothing announced needs: an activation of
  // its starter's frame when the webview names the starter; without one,
  // `of_gesture` when WebKit ran it inside a gesture and `of_stranger` when
  // not.
  bool for_starter(const std::optional<std::string>& starter, bool gesture, ActivationClock::time_point now, bool take);
  // The origins of the latest input while it is live, whether or not it was
  // used up: the frame the user last acted in, and its ancestors.
  std::optional<std::vector<std::string>> latest(ActivationClock::time_point now) const;

 private:
  struct Activation {
    ActivationClock::time_point at;
    std::vector<std::string> origins;
    bool shared = false;
  };
  void expire(ActivationClock::time_point now);
  bool begun_in_own(const Activation& activation) const;
  template <class Fits>
  bool use(ActivationClock::time_point now, bool take, Fits fits);
  std::string own_host_;
  // Keeps a page that reports endlessly from growing the list.
  static constexpr std::size_t most_kept = 64;
  std::deque<Activation> live_;  // oldest first
  std::optional<Activation> latest_;
};

}  // namespace velmor::framework::gtk
