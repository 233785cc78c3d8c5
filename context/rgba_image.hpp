#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace velmor::context {

// Straight-alpha RGBA, four bytes a pixel, rows from top to bottom; the bytes are
// borrowed from constant data or owned.
class RgbaImage {
 public:
  RgbaImage(std::span<const std::uint8_t> borrowed, std::uint32_t width, std::uint32_t height)
      : pixels_(borrowed), width_(width), height_(height) {}
  RgbaImage(std::vector<std::uint8_t> owned, std::uint32_t width, std::uint32_t height)
      : pixels_(std::move(owned)), width_(width), height_(height) {}

  std::span<const std::uint8_t> rgba() const {
    if (const auto* b = std::get_if<std::span<const std::uint8_t>>(&pixels_)) return *b;
    return std::get<std::vector<std::uint8_t>>(pixels_);
  }
  bool borrowed() const { return std::holds_alternative<std::span<const std::uint8_t>>(pixels_); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// The 16 x 16 picture of a window without an icon of its own: the first image
// of icons/icon.ico, borrowed from the program's constant data.
RgbaImage default_window_icon();

}  // namespace velmor::context
