#pragma once

#include <source_location>

#include "context/permissions/access_control.hpp"

namespace velmor::permissions::fixture {

// The access control the shell ships, built once per test program.
inline const AccessControl& shipped() {
  static const AccessControl acl = build_access_control(shipped_policy_literals(), std::source_location::current());
  return acl;
}

}  // namespace velmor::permissions::fixture
