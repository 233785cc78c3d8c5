#include "framework/placement.hpp"

#include <gtest/gtest.h>

namespace velmor::framework {
namespace {

struct CentringCase {
  const char* name;
  PhysicalPosition origin;
  PhysicalSize area;
  PhysicalSize client;
  FrameExtents frame;
  PhysicalPosition expected;
};

TEST(CentredOuterOrigin, TheWholeFrameStandsInTheCentre) {
  const CentringCase cases[] = {
      // An openbox frame: a title bar of 25 and borders of 1 would put the
      // frame 13 px low were only the client area centred.
      {"frame on a 1920x1080 monitor", {0, 0}, {1920, 1080}, {1280, 840}, {1, 1, 25, 1}, {319, 107}},
      {"no frame", {0, 0}, {1920, 1080}, {1280, 840}, {}, {320, 120}},
      {"odd remainder goes right and down", {0, 0}, {1921, 1081}, {1280, 840}, {}, {320, 120}},
      {"monitor right of the primary", {1920, 0}, {2560, 1440}, {1920, 1260}, {4, 4, 30, 4}, {2236, 73}},
      {"monitor left of and above the primary", {-1280, -200}, {1280, 1024}, {900, 600}, {2, 2, 20, 2}, {-1092, 1}},
      {"exactly as large as the monitor", {0, 0}, {1282, 866}, {1280, 840}, {1, 1, 25, 1}, {0, 0}},
      {"larger than the monitor overhangs both sides", {0, 0}, {1024, 768}, {1280, 840}, {1, 1, 25, 1}, {-129, -49}},
      {"odd overhang", {0, 0}, {1024, 768}, {1281, 841}, {}, {-129, -37}},
  };
  for (const auto& c : cases) {
    const PhysicalPosition at = centred_outer_origin(c.origin, c.area, c.client, c.frame);
    EXPECT_EQ(at, c.expected) << c.name << ": " << at.x << "," << at.y;
    // The gaps on either side differ by at most the odd pixel, which is the
    // right's and the bottom's.
    const std::int64_t outer_w = std::int64_t{c.client.width} + c.frame.left + c.frame.right;
    const std::int64_t outer_h = std::int64_t{c.client.height} + c.frame.top + c.frame.bottom;
    const std::int64_t left_gap = at.x - c.origin.x, top_gap = at.y - c.origin.y;
    const std::int64_t right_gap = c.origin.x + std::int64_t{c.area.width} - (at.x + outer_w);
    const std::int64_t bottom_gap = c.origin.y + std::int64_t{c.area.height} - (at.y + outer_h);
    EXPECT_TRUE(right_gap - left_gap == 0 || right_gap - left_gap == 1) << c.name;
    EXPECT_TRUE(bottom_gap - top_gap == 0 || bottom_gap - top_gap == 1) << c.name;
  }
}

}  // namespace
}  // namespace velmor::framework
