#pragma once

#include <cstdint>

#include "framework/types.hpp"

namespace velmor::framework {

// The widths of the frame a window system puts around a window's client area.
struct FrameExtents {
  std::int32_t left = 0;
  std::int32_t right = 0;
  std::int32_t top = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// The outer top-left corner at which the whole window, its client area of
// `client` with `frame` around it, stands in the centre of the rectangle at
// `origin` of `area` (a monitor). An odd remainder goes to the right and the
// bottom; a window larger than the area overhangs it on both sides.
PhysicalPosition centred_outer_origin(PhysicalPosition origin, PhysicalSize area, PhysicalSize client,
                                      FrameExtents frame);

}  // namespace velmor::framework
