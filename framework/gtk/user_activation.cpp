// The user activations of a window's frames, and whose a download needs.

#include "framework/gtk/user_activation.hpp"

#include <algorithm>

#include "lib/url/url.hpp"

namespace velmor::framework::gtk {

bool own_origin(std::string_view origin, std::string_view own_host) {
  auto parsed = url::parse(origin);
  if (!parsed || parsed->scheme() != "https" || own_host.empty()) return false;
  // A serialised origin and nothing more: no path, user, query or fragment.
  if (parsed->origin() != origin || parsed->href() != std::string(origin) + "/") return false;
  auto host = parsed->host_view();
  if (!host || parsed->host_kind() != url::HostKind::domain) return false;
  std::string_view text = *host;
  if (text == own_host) return true;
  // The length check keeps at least one character before the dot, so ".example.com" cannot pass as
  // a subdomain.
  return text.size() > own_host.size() + 1 && text.ends_with(own_host) &&
         text[text.size() - own_host.size() - 1] == '.';
}

std::optional<std::string> origin_of(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  // An opaque origin serialises as "null", and empty means none; neither can be matched against an
  // activation.
  if (origin.empty() || origin == "null") return std::nullopt;
  return origin;
}

namespace {
bool web_address(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && (parsed->scheme() == "https" || parsed->scheme() == "http");
}
}  // namespace

// Takes the starter from the Referer first, then a blob: creator, then the address itself when the
// fetch is same-origin or carries no fetch metadata and is http(s).
DownloadNeed download_need(const DownloadStart& start, std::string_view own_host) {
  std::optional<std::string> starter;
  if (start.referrer) {
    starter = origin_of(*start.referrer);
  } else if (start.address.starts_with("blob:")) {
    starter = origin_of(start.address);
  } else if (start.site == "same-origin" || (!start.site && !start.destination && web_address(start.address))) {
    starter = origin_of(start.address);
  }
  if (starter) {
    // The application's own documents need no activation.
    if (own_origin(*starter, own_host)) return {};
    return {DownloadNeed::Kind::of_origin, *starter};
  }
  // Nobody's document navigated the main frame there: the window's own load.
  if (!start.referrer && start.site == "none" && start.destination == "document") return {};
  // Every other start is left to `for_starter` without a starter.
  return {DownloadNeed::Kind::unknown, {}};
}

// Pops only from the front, which holds because `record` appends in time order.
void UserActivations::expire(ActivationClock::time_point now) {
  while (!live_.empty() && now - live_.front().at >= lifespan) live_.pop_front();
}

void UserActivations::record(std::vector<std::string> origins, ActivationClock::time_point at) {
  expire(at);
  // At the cap the oldest goes even if still live.
  if (live_.size() >= most_kept) live_.pop_front();
  // Kept apart from `live_` so `latest` still answers after the activation is used up.
  latest_ = Activation{at, origins};
  live_.push_back(Activation{at, std::move(origins)});
}

std::optional<std::vector<std::string>> UserActivations::latest(ActivationClock::time_point now) const {
  // Uses the same `>=` bound as `expire`, so both agree on the exact moment of expiry.
  if (!latest_ || now - latest_->at >= lifespan) return std::nullopt;
  return latest_->origins;
}

void UserActivations::reached_stranger(ActivationClock::time_point at) {
  expire(at);
  // Only activations live now are marked; later ones start unshared.
  for (auto& activation : live_) activation.shared = true;
}

bool UserActivations::begun_in_own(const Activation& activation) const {
  // The frame's own origin comes first, so this asks where the input began, not its ancestors.
  return !activation.origins.empty() && own_origin(activation.origins.front(), own_host_);
}

// The oldest that fits first, so that a later activation is still there for
// what comes next.
template <class Fits>
bool UserActivations::use(ActivationClock::time_point now, bool take, Fits fits) {
  expire(now);
  // Searching from the front takes the oldest match and leaves newer ones for later requests.
  auto found = std::find_if(live_.begin(), live_.end(), fits);
  if (found == live_.end()) return false;
  if (take) live_.erase(found);
  return true;
}

bool UserActivations::of_origin(std::string_view origin, ActivationClock::time_point now, bool take) {
  if (origin.empty() || origin == "null") return false;
  return use(now, take, [&](const Activation& activation) {
    return std::find(activation.origins.begin(), activation.origins.end(), origin) != activation.origins.end();
  });
}

bool UserActivations::of_stranger(ActivationClock::time_point now, bool take) {
  return use(now, take, [&](const Activation& activation) { return !begun_in_own(activation); });
}

bool UserActivations::of_gesture(ActivationClock::time_point now, bool take) {
  // The application's own activation is tried only when no stranger's activation is live.
  return of_stranger(now, take) ||
         use(now, take, [&](const Activation& activation) { return begun_in_own(activation) && !activation.shared; });
}

bool UserActivations::for_starter(const std::optional<std::string>& starter, bool gesture,
                                  ActivationClock::time_point now, bool take) {
  // A named starter counts only its own origin's activation; `gesture` is then ignored.
  if (starter) return of_origin(*starter, now, take);
  return gesture ? of_gesture(now, take) : of_stranger(now, take);
}

}  // namespace velmor::framework::gtk
