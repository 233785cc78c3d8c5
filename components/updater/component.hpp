#pragma once

#include "framework/component.hpp"

namespace velmor::updater {

// The "updater" component, without options: at build it reads and checks its
// settings section and keeps an UpdaterState (no extra headers) in the managed
// state. A refused section fails the build; the framework names the component.
framework::Component make_updater_component();

}  // namespace velmor::updater
