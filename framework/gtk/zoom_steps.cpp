#include "framework/gtk/zoom_steps.hpp"

#include <algorithm>

namespace velmor::framework::gtk {

namespace {
// Zoom factors come back from the engine as floats; a step is reached when
// within this of it.
constexpr double zoom_epsilon = 0.001;
}  // namespace

double zoom_in_level(double current) {
  for (double level : zoom_levels) {
    if (level > current + zoom_epsilon) return level;
  }
  return zoom_levels.back();
}

double zoom_out_level(double current) {
  for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it) {
    if (*it < current - zoom_epsilon) return *it;
  }
  return zoom_levels.front();
}

double zoom_by_notches(double current, int notches) {
  for (; notches > 0; --notches) current = zoom_in_level(current);
  for (; notches < 0; ++notches) current = zoom_out_level(current);
  return current;
}

}  // namespace velmor::framework::gtk
