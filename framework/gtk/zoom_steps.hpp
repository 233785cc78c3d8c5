#pragma once

// The page zoom steps of the browser keys, Chromium's preset zoom factors.
// Free of any display so that the steps can be tested on their own.

#include <array>

namespace velmor::framework::gtk {

// 25 % to 500 %; the thirds are Chromium's exact 1/3 and 2/3, shown as 33 % and 67 %.
// clang-format off
inline constexpr std::array<double, 17> zoom_levels{
    0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0};
// clang-format on
inline constexpr double zoom_reset_level = 1.0;

// The next step above `current` (a zoom between two steps goes to the step
// above it); the largest step stays where it is.
double zoom_in_level(double current);
// The next step below `current`; the smallest stays.
double zoom_out_level(double current);
// The step `notches` away from `current` (positive: in), as whole wheel notches.
double zoom_by_notches(double current, int notches);

}  // namespace velmor::framework::gtk
