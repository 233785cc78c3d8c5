/*
 * Tests touches_monitor against single monitors: the two fixture monitors, an empty one and one at
 * the int32 limit. Every expectation fits one rule: a window touches when one of its four corners,
 * at x or x plus width and at y or y plus height, lies at or past the monitor's origin and before
 * its far edges.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "components/window_state/window_state.hpp"
#include "tests/components/window_state/monitors.hpp"

namespace velmor::window_state {
namespace {

struct Case {
  std::string name;
  std::int32_t x, y;
  std::uint32_t width, height;
  framework::Monitor monitor;
  bool touches;
};

class MonitorCorners : public ::testing::TestWithParam<Case> {};

TEST_P(MonitorCorners, HalfOpenEdges) {
  const Case& c = GetParam();
  WindowRecord r;
  r.x = c.x;
  r.y = c.y;
  r.width = c.width;
  r.height = c.height;
  EXPECT_EQ(touches_monitor(r, c.monitor), c.touches);
}

using fixture::left_monitor;
using fixture::primary;

INSTANTIATE_TEST_SUITE_P(
    Restore, MonitorCorners,
    ::testing::Values(Case{"Inside", 100, 100, 800, 600, primary, true},
                      Case{"StartsOnRightEdge", 1920, 0, 0, 100, primary, false},
                      Case{"EndsOnLeftEdge", -100, 0, 100, 100, primary, true},
                      Case{"StartsOnBottomEdge", 0, 1080, 100, 0, primary, false},
                      Case{"EndsOnTopEdge", 0, -100, 100, 100, primary, true},
                      Case{"TopLeftOnOrigin", 0, 0, 5000, 5000, primary, true},
                      Case{"LastPixel", 1919, 1079, 10, 10, primary, true},
                      Case{"OnlyBottomRightOn", -500, -500, 600, 600, primary, true},
                      Case{"OnlyTopRightOn", -500, 500, 600, 5000, primary, true},
                      Case{"OnlyBottomLeftOn", 1000, -900, 5000, 1000, primary, true},
                      Case{"CoversMonitorCornersOff", -10, -10, 2000, 2000, primary, false},
                      Case{"RightOfMonitor", 2000, 0, 100, 100, primary, false},
                      Case{"OnLeftMonitor", -1500, 100, 800, 600, left_monitor, true},
                      Case{"PrimaryRectOnLeftMonitor", 100, 100, 800, 600, left_monitor, false},
                      Case{"EmptyMonitor", 0, 0, 100, 100, framework::Monitor{"empty", {0, 0}, {0, 0}}, false},
                      Case{"NoOverflowAtLimits", 2147483647, 2147483647, 4294967295U, 4294967295U,
                           framework::Monitor{"last", {2147483647 - 10, 2147483647 - 10}, {20, 20}}, true},
                      Case{"NoWrapAtLimits", 2000, 0, 4294967295U, 10, primary, false}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace velmor::window_state
