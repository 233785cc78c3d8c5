/*
 * Tests the zoom step helpers. zoom_in_level and zoom_out_level move a zoom factor to the next or
 * previous entry of zoom_levels, and zoom_by_notches takes one step per wheel notch.
 */
#include "framework/gtk/zoom_steps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmor::framework::gtk {
namespace {

// Levels are compared as rounded percents, since steps such as a third cannot be matched exactly
// as doubles.
std::vector<int> percents(const std::vector<double>& levels) {
  std::vector<int> out;
  for (double level : levels) out.push_back(static_cast<int>(std::lround(level * 100)));
  return out;
}

TEST(ZoomSteps, ZoomingInFromTheSmallestWalksEveryChromiumStepAndStopsAt500) {
  std::vector<double> seen{zoom_levels.front()};
  // Twenty steps overshoot the seventeen entries, so the expected list is padded with 500 to show
  // the top step stays put.
  for (int i = 0; i < 20; ++i) seen.push_back(zoom_in_level(seen.back()));
  std::vector<int> expected{25, 33, 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400, 500};
  expected.resize(seen.size(), 500);
  EXPECT_EQ(percents(seen), expected);
}

TEST(ZoomSteps, ZoomingOutFromTheLargestWalksBackAndStopsAt25) {
  std::vector<double> seen{zoom_levels.back()};
  for (int i = 0; i < 20; ++i) seen.push_back(zoom_out_level(seen.back()));
  std::vector<int> expected{500, 400, 300, 250, 200, 175, 150, 125, 110, 100, 90, 80, 75, 67, 50, 33, 25};
  expected.resize(seen.size(), 25);
  EXPECT_EQ(percents(seen), expected);
}

TEST(ZoomSteps, AZoomOffTheTableGoesToTheNeighbouringStep) {
  struct Case {
    double current, in, out;
  };
  // A level off the table moves to the nearest step strictly above or below it: 1.05 goes to 1.1
  // in and 1.0 out. A float-rounded 1.1 still counts as on its step, so in gives 1.25. Values past
  // either end land on that end.
  const Case cases[] = {
      {1.0, 1.1, 0.9},                         // on a step
      {static_cast<double>(1.1F), 1.25, 1.0},  // a step as the engine's float gives it back
      {1.05, 1.1, 1.0},                        // between two steps
      {1.0 / 3.0, 0.5, 0.25},                  // the exact third
      {0.1, 0.25, 0.25},                       // below the table
      {7.0, 5.0, 5.0},                         // above it
      {5.0, 5.0, 4.0},                         // the ends stay
      {0.25, 1.0 / 3.0, 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_in_level(c.current), c.in) << c.current;
    EXPECT_DOUBLE_EQ(zoom_out_level(c.current), c.out) << c.current;
  }
}

TEST(ZoomSteps, WheelNotchesStepOncePerNotch) {
  // Positive notches zoom in and negative ones out, one step each: 1.0 with -3 walks 0.9, 0.8,
  // 0.75, and 4.0 with 5 stops at 5.0.
  EXPECT_DOUBLE_EQ(zoom_by_notches(1.0, 0), 1.0);
  EXPECT_DOUBLE_EQ(zoom_by_notches(1.0, 2), 1.25);
  EXPECT_DOUBLE_EQ(zoom_by_notches(1.0, -3), 0.75);
  EXPECT_DOUBLE_EQ(zoom_by_notches(4.0, 5), 5.0);
  EXPECT_DOUBLE_EQ(zoom_by_notches(1.05, -1), 1.0);
}

}  // namespace
}  // namespace velmor::framework::gtk
