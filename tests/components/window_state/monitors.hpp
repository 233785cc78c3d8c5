#pragma once

#include "framework/types.hpp"

namespace velmor::window_state::fixture {

// Two full-HD monitors side by side, the second left of the primary.
inline const framework::Monitor primary{"primary", {0, 0}, {1920, 1080}};
inline const framework::Monitor left_monitor{"left", {-1920, 0}, {1920, 1080}};

}  // namespace velmor::window_state::fixture
