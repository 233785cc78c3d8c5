#pragma once

// Fields 5 to 12 of the application context: the access-control data that the
// framework keeps behind one lock and tests every page call against.
// (Placeholder shape: filled in by the permission tables.)

#include <source_location>

namespace velmor::permissions {

struct AccessControl {};

// Builds the access-control data from the compiled-in tables. A rejected
// literal panics, reporting `where` (the construction call in shell_main).
AccessControl build_access_control(std::source_location where);

}  // namespace velmor::permissions
