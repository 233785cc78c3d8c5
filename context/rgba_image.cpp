/*
 * Supplies the default window icon by wrapping the generated pixel table as a borrowed 16 x 16
 * RgbaImage, with no copy.
 */
#include "context/rgba_image.hpp"

#include "velmor/default_window_icon.hpp"

namespace velmor::context {

static_assert(generated::icon_width == 16 && generated::icon_height == 16,
              "the first image of icon.ico must be 16 x 16");
// The table must hold exactly four bytes per pixel, so rgba() always spans the whole picture.
static_assert(sizeof generated::icon_rgba == std::size_t{4} * generated::icon_width * generated::icon_height);

RgbaImage default_window_icon() {
  return RgbaImage(std::span<const std::uint8_t>(generated::icon_rgba), generated::icon_width, generated::icon_height);
}

}  // namespace velmor::context
