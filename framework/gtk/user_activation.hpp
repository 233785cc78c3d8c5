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
// the referrer policy that document chose, and a blob: address its creator.
struct DownloadStart {
  std::string address;
  std::optional<std::string> referrer;
  std::optional<std::string> destination;  // Sec-Fetch-Dest: "document" for the main frame's own load
};

// Whose user activation a download needs, as the product's engine has it: a
// frame of another origin saves nothing without a click in it (such a frame
// stands in for its ad frames), and each activation allows one download.
struct DownloadNeed {
  enum class Kind {
    nothing,    // the application's own documents, and the main frame's own load
    of_origin,  // a stranger's document: a click in a frame of that origin
    any,        // a starter that cannot be told: some click, so never more than a click allows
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
// every frame of the origins it names.
class UserActivations {
 public:
  static constexpr std::chrono::milliseconds lifespan{5000};

  // `origins`: the frame's own first, then its ancestors'.
  void record(std::vector<std::string> origins, ActivationClock::time_point at);
  // Whether an activation of a frame of `origin` is live; when `take`, it is
  // used up. An opaque origin never has one.
  bool of_origin(std::string_view origin, ActivationClock::time_point now, bool take);
  // The same for any frame: every activation is also the main frame's.
  bool any(ActivationClock::time_point now, bool take);
  // The origins of the latest input while it is live, whether or not it was
  // used up: the frame the user last acted in, and its ancestors.
  std::optional<std::vector<std::string>> latest(ActivationClock::time_point now) const;

 private:
  struct Activation {
    ActivationClock::time_point at;
    std::vector<std::string> origins;
  };
  void expire(ActivationClock::time_point now);
  // Keeps a page that reports endlessly from growing the list.
  static constexpr std::size_t most_kept = 64;
  std::deque<Activation> live_;  // oldest first
  std::optional<Activation> latest_;
};

}  // namespace velmor::framework::gtk
