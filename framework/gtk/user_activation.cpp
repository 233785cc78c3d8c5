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
  return text.size() > own_host.size() + 1 && text.ends_with(own_host) &&
         text[text.size() - own_host.size() - 1] == '.';
}

std::optional<std::string> origin_of(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  if (origin.empty() || origin == "null") return std::nullopt;
  return origin;
}

DownloadNeed download_need(const DownloadStart& start, std::string_view own_host) {
  std::optional<std::string> starter;
  if (start.referrer) {
    starter = origin_of(*start.referrer);
  } else if (start.address.starts_with("blob:")) {
    starter = origin_of(start.address);
  }
  if (starter) {
    if (own_origin(*starter, own_host)) return {};
    return {DownloadNeed::Kind::of_origin, *starter};
  }
  // Nobody navigated the main frame there: its first load, or the user's.
  if (!start.referrer && start.destination == "document") return {};
  return {DownloadNeed::Kind::any, {}};
}

void UserActivations::expire(ActivationClock::time_point now) {
  while (!live_.empty() && now - live_.front().at >= lifespan) live_.pop_front();
}

void UserActivations::record(std::vector<std::string> origins, ActivationClock::time_point at) {
  expire(at);
  if (live_.size() >= most_kept) live_.pop_front();
  latest_ = Activation{at, origins};
  live_.push_back(Activation{at, std::move(origins)});
}

std::optional<std::vector<std::string>> UserActivations::latest(ActivationClock::time_point now) const {
  if (!latest_ || now - latest_->at >= lifespan) return std::nullopt;
  return latest_->origins;
}

bool UserActivations::of_origin(std::string_view origin, ActivationClock::time_point now, bool take) {
  expire(now);
  if (origin.empty() || origin == "null") return false;
  // The oldest first, so that a later activation is still there for what
  // comes next.
  auto found = std::find_if(live_.begin(), live_.end(), [&](const Activation& activation) {
    return std::find(activation.origins.begin(), activation.origins.end(), origin) != activation.origins.end();
  });
  if (found == live_.end()) return false;
  if (take) live_.erase(found);
  return true;
}

bool UserActivations::any(ActivationClock::time_point now, bool take) {
  expire(now);
  if (live_.empty()) return false;
  if (take) live_.pop_front();
  return true;
}

}  // namespace velmor::framework::gtk
