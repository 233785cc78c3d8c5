// The judge of a window's navigations.

#include "framework/gtk/navigation_judge.hpp"

#include <algorithm>
#include <utility>

#include "lib/url/url.hpp"

namespace velmor::framework::gtk {

std::string without_fragment(const std::string& address) {
  auto parsed = url::parse(address);
  return parsed ? parsed->href_without_fragment() : address;
}

void NavigationJudge::started_by(const std::string& address, Initiation initiation) {
  if (starters_.size() >= starters_kept) starters_.pop_front();
  starters_.emplace_back(without_fragment(address), std::move(initiation));
}

Initiation NavigationJudge::initiation_of(const std::string& address) const {
  const std::string canonical = without_fragment(address);
  for (auto it = starters_.rbegin(); it != starters_.rend(); ++it) {
    if (it->first == canonical) return it->second;
  }
  return {};
}

bool NavigationJudge::judge(const std::string& address) {
  std::string canonical = without_fragment(address);
  if (judged_ && judged_->address == canonical) return judged_->allowed;
  const bool may = may_hand_off(address);
  const bool allow = ask_(address, may);
  // A refused address went to another program.
  if (!allow && may && !announced_) take_activation(address);
  judged_ = Judgment{std::move(canonical), allow};
  return allow;
}

Verdict NavigationJudge::action(const NavigationAction& action) {
  const std::string activation = std::exchange(activation_, {});
  // A redirect's hops were started by whoever started its first.
  const bool known_first = action.redirect && action.first_address &&
                           std::any_of(starters_.begin(), starters_.end(), [&](const auto& starter) {
                             return starter.first == without_fragment(*action.first_address);
                           });
  started_by(action.address, known_first ? initiation_of(*action.first_address) : action.initiation);
  if (action.redirect) {
    if (!action.main_frame_redirect) return Verdict::Proceed;
    // A navigation not judged as it started (a script's) is judged at its
    // first address too.
    if (!judged_ && action.first_address && !judge(*action.first_address)) {
      forget();
      return Verdict::Refuse;
    }
  } else {
    if (!action.link_or_form || activation.empty() || activation != without_fragment(action.address)) {
      return Verdict::Proceed;
    }
    forget();
    announced_ = true;
  }
  const bool allow = judge(action.address);
  if (allow && action.loads_itself) {
    judged_before_start_ = !action.redirect && !action.same_document;
    return Verdict::Proceed;
  }
  const bool hand_over = allow && !stopping_() && (announced_ || take_activation(action.address));
  forget();  // no other road of this navigation follows
  return hand_over ? Verdict::HandOver : Verdict::Refuse;
}

Verdict NavigationJudge::response(const std::string& address) {
  if (judge(address)) return Verdict::Proceed;
  forget();
  return Verdict::Refuse;
}

// A refused one leaves the webview on its document, as any refused navigation
// does. An address of another program (mailto:, tel:, ...) that the window
// keeps but cannot show goes to that program, and the page stays as it was.
Verdict NavigationJudge::failed(const std::string& address, bool loads_itself) {
  const bool allow = judge(address);
  const bool announced = announced_;
  forget();
  if (!allow || stopping_()) return Verdict::Refuse;
  if (loads_itself) return Verdict::Proceed;
  return announced || take_activation(address) ? Verdict::HandOver : Verdict::Refuse;
}

void NavigationJudge::started() {
  if (!judged_before_start_) forget();
  judged_before_start_ = false;
}

void NavigationJudge::committed() {
  forget();
  judged_before_start_ = false;
}

Verdict NavigationJudge::redirected(const std::string& address) {
  return judge(address) && !stopping_() ? Verdict::Proceed : Verdict::Refuse;
}

}  // namespace velmor::framework::gtk
