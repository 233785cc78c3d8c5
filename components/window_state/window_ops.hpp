#pragma once

#include <cstdint>
#include <vector>

#include "lib/core/error.hpp"

namespace velmor::window_state {

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// A whole monitor (not only its work area) in virtual-screen coordinates: the
// primary monitor's top-left corner is 0, 0, monitors left of or above it have
// negative coordinates.
struct MonitorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// What the component needs of one native window, everything in physical
// pixels. The framework's window type is wrapped in this so the component's
// rules run the same against the GTK engine and against a fake in tests. Every
// call may fail; the component decides what a failure means.
class WindowOps {
 public:
  virtual ~WindowOps() = default;

  virtual Result<PhysicalSize> inner_size() = 0;
  // Top-left corner of the outer rectangle, frame included.
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<std::vector<MonitorRect>> monitors() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_visible() = 0;

  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition where) = 0;
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> set_focus() = 0;
};

}  // namespace velmor::window_state
