#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>

namespace velmor::window_state {

// One window's remembered geometry and state. Sizes are the inner (client)
// area, positions the outer top-left corner, all in physical pixels of the
// virtual screen. The field order is the order of the keys in the file.
struct WindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
};

// A stored record equal to this counts as no record when a window is built.
inline constexpr WindowRecord default_record{};

// Label (compared byte for byte) to record.
using RecordTable = std::map<std::string, WindowRecord, std::less<>>;

// The parts of a window's state that are restored, followed and saved.
enum class StateKind : std::uint8_t {
  Size = 1U << 0U,
  Position = 1U << 1U,
  Maximized = 1U << 2U,
  Visible = 1U << 3U,
  Decorations = 1U << 4U,
  Fullscreen = 1U << 5U,
};

class StateKinds {
 public:
  constexpr StateKinds() = default;
  constexpr StateKinds(std::initializer_list<StateKind> kinds) {
    for (StateKind k : kinds) bits_ = static_cast<std::uint8_t>(bits_ | static_cast<std::uint8_t>(k));
  }
  static constexpr StateKinds all() {
    return {StateKind::Size,    StateKind::Position,    StateKind::Maximized,
            StateKind::Visible, StateKind::Decorations, StateKind::Fullscreen};
  }
  constexpr bool has(StateKind k) const { return (bits_ & static_cast<std::uint8_t>(k)) != 0; }
  friend constexpr bool operator==(StateKinds, StateKinds) = default;

 private:
  std::uint8_t bits_ = 0;
};

}  // namespace velmor::window_state
