/*
 * Adapts NavigationPolicy to the framework's handler. An address that may not stay is opened
 * elsewhere only when an open function is set and the application allows a hand-off at that
 * moment.
 */
#include "src/navigation/framework_handler.hpp"

#include "src/navigation/navigation_policy.hpp"

namespace velmor::navigation {

framework::NavigationHandler make_navigation_handler(framework::AppHandle app, OpenWithApp open) {
  NavigationPolicy policy([app = std::move(app), open = std::move(open)](const std::string& address) {
    if (open && app.navigation_may_hand_off()) open(app, address);
  });
  return [policy = std::move(policy)](const url::Url& address) { return policy(address); };
}

}  // namespace velmor::navigation
