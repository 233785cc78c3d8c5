#include "framework/placement.hpp"

namespace velmor::framework {

namespace {
// Rounds towards minus infinity, so that a window larger than the area leaves
// its odd pixel on the same side as a smaller one does.
std::int64_t half_of(std::int64_t value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

std::int32_t centred(std::int32_t start, std::uint32_t length, std::uint32_t client, std::int32_t before,
                     std::int32_t after) {
  const std::int64_t outer = std::int64_t{client} + before + after;
  return static_cast<std::int32_t>(start + half_of(std::int64_t{length} - outer));
}
}  // namespace

PhysicalPosition centred_outer_origin(PhysicalPosition origin, PhysicalSize area, PhysicalSize client,
                                      FrameExtents frame) {
  return {centred(origin.x, area.width, client.width, frame.left, frame.right),
          centred(origin.y, area.height, client.height, frame.top, frame.bottom)};
}

}  // namespace velmor::framework
