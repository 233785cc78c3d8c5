/*
 * Tests popup_place, which turns the size and position a page asked for into where a popup opens
 * on a monitor, given a default size of 800 by 600.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/gtk/popup_window.hpp"

namespace velmor::framework::gtk {
namespace {

TEST(PopupPlace, TakesTheFeaturesKeptOnTheMonitorElseTheDefault) {
  struct Case {
    const char* what;
    GdkRectangle requested;
    GdkRectangle monitor;
    PopupPlace expected;
  };
  const GdkRectangle screen{0, 0, 1920, 1080};
  const GdkRectangle right_screen{1920, 0, 1280, 1024};
  // A request with x and y both zero asks for no position, while either being nonzero does. A size
  // of zero takes the default, and sizes below 100 are raised to 100. The window is then clamped
  // onto the monitor: x 1800 with width 400 moves to 1920 - 400 = 1520, and on the right monitor x
  // 100 is pulled up to its left edge 1920. With an empty monitor, only the 100 minimum applies.
  const std::vector<Case> cases = {
      {"size and place given", {120, 90, 480, 360}, screen, {120, 90, 480, 360, true}},
      {"size only", {0, 0, 480, 360}, screen, {0, 0, 480, 360, false}},
      {"nothing given: the default size", {0, 0, 0, 0}, screen, {0, 0, 800, 600, false}},
      {"too small: Chromium's least popup", {10, 10, 20, 40}, screen, {10, 10, 100, 100, true}},
      {"larger than the monitor", {0, 0, 5000, 3000}, screen, {0, 0, 1920, 1080, false}},
      {"past the right and bottom edges", {1800, 1000, 400, 300}, screen, {1520, 780, 400, 300, true}},
      {"before the left and top edges", {-500, -40, 400, 300}, screen, {0, 0, 400, 300, true}},
      {"on a monitor to the right", {100, 50, 400, 300}, right_screen, {1920, 50, 400, 300, true}},
      {"only a top given", {0, 30, 400, 300}, screen, {0, 30, 400, 300, true}},
      {"no monitor known", {50, 60, 5000, 70}, {0, 0, 0, 0}, {50, 60, 5000, 100, true}},
  };
  for (const auto& c : cases) {
    const PopupPlace place = popup_place(c.requested, c.monitor, 800, 600);
    EXPECT_EQ(place.positioned, c.expected.positioned) << c.what;
    EXPECT_EQ(place.width, c.expected.width) << c.what;
    EXPECT_EQ(place.height, c.expected.height) << c.what;
    // x and y are only compared when a position is expected; otherwise they are left unchecked.
    if (c.expected.positioned) {
      EXPECT_EQ(place.x, c.expected.x) << c.what;
      EXPECT_EQ(place.y, c.expected.y) << c.what;
    }
  }
}

}  // namespace
}  // namespace velmor::framework::gtk
