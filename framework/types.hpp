#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::framework {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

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

// A whole monitor (not only its work area) in virtual-screen coordinates:
// the primary monitor's top-left corner is 0, 0.
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, Destroyed };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized
  PhysicalPosition position;  // Moved
};

// The event loop's reports to the components.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int exit_code = 0;  // ExitRequested, Exit
};

// Straight (not premultiplied) RGBA pixels, row by row.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace velmor::framework
