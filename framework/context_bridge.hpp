#pragma once

#include "context/app_context.hpp"
#include "framework/app.hpp"

namespace velmor::framework {

// Takes the application context over (moved, kept for the life of the
// application) and exposes what the framework reads of it: the identifier,
// component settings, default window icon and, behind one lock, the access test.
FrameworkContext from_app_context(context::AppContext context);

}  // namespace velmor::framework
