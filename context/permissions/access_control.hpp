#pragma once

// Fields 5 to 12 of the application context: the access-control data that the
// framework keeps behind one lock and tests every page call against.
// (Placeholder shape: filled in by the permission tables.)

#include <source_location>

namespace velmor::permissions {

// The compiled-in literal tables (label globs, URL patterns); tests inject bad ones.
struct PolicyLiterals {};
const PolicyLiterals& shipped_policy_literals();

struct AccessControl {};

// Builds the access-control data. A rejected literal panics, reporting `where`
// (the construction call in shell_main).
AccessControl build_access_control(const PolicyLiterals& literals, std::source_location where);

}  // namespace velmor::permissions
