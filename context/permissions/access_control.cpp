#include "context/permissions/access_control.hpp"

namespace velmor::permissions {

const PolicyLiterals& shipped_policy_literals() {
  static const PolicyLiterals literals;
  return literals;
}

AccessControl build_access_control(const PolicyLiterals&, std::source_location) { return {}; }

}  // namespace velmor::permissions
