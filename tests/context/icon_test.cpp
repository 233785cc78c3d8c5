// The icon constant against an independent decode of icons/icon.ico.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/rgba_image.hpp"

namespace velmor::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes at `at` as a little-endian value, the byte order of the icon directory. at()
// throws on a short buffer instead of reading past its end.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | std::uint32_t{b.at(at + 1)} << 8 | std::uint32_t{b.at(at + 2)} << 16 |
         std::uint32_t{b.at(at + 3)} << 24;
}
// Big-endian counterpart, the byte order of PNG chunk lengths and header fields.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} << 24 | std::uint32_t{b.at(at + 1)} << 16 | std::uint32_t{b.at(at + 2)} << 8 |
         std::uint32_t{b.at(at + 3)};
}

// Reads a file below the source tree named by VELMOR_SOURCE_DIR, or below the fallback when the
// variable is unset. A file that cannot be opened yields an empty vector, which the callers' size
// assertions reject.
Bytes read_source_file(const std::string& relative) {
  const char* root = std::getenv("VELMOR_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : VELMOR_SOURCE_FALLBACK) + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  Bytes rgba;
};

// Picks whichever of left, up and up-left lies nearest to left + up - up_left, with ties going to
// left and then to up. For example, a=10, b=20, c=15 gives p=15 and distances 5, 5 and 0, so c is
// chosen.
std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

// Handles only 8-bit, non-interlaced RGBA images. It walks the chunks by length, joins the IDAT
// bodies, inflates them with zlib and then undoes each row's filter.
Decoded decode_png(const Bytes& png) {
  Decoded d;
  EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
  Bytes idat;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t len = be32(png, at);
    std::string kind(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    auto body = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    if (kind == "IHDR") {
      d.width = be32(png, at + 8);
      d.height = be32(png, at + 12);
      EXPECT_EQ(png[at + 16], 8) << "bit depth";
      EXPECT_EQ(png[at + 17], 6) << "colour type RGBA";
      EXPECT_EQ(png[at + 20], 0) << "no interlacing";
    } else if (kind == "IDAT") {
      idat.insert(idat.end(), body, body + len);
    }
    // A chunk is 4 length bytes, 4 type bytes, the body and a 4-byte CRC, so the next chunk starts
    // 12 + len bytes on. The CRC is skipped without being checked.
    at += 12 + len;
  }
  const std::size_t stride = std::size_t{4} * d.width;
  // Each scanline is one filter-type byte followed by width*4 sample bytes, and the inflated size
  // must match that total exactly.
  Bytes raw(d.height * (stride + 1));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &raw_size, idat.data(), static_cast<uLong>(idat.size())), Z_OK);
  EXPECT_EQ(raw_size, raw.size());
  Bytes prev(stride, 0);
  for (std::size_t y = 0; y < d.height; ++y) {
    const std::uint8_t filter = raw[y * (stride + 1)];
    Bytes row(raw.begin() + static_cast<std::ptrdiff_t>(y * (stride + 1) + 1),
              raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * (stride + 1)));
    for (std::size_t i = 0; i < stride; ++i) {
      // Neighbours are taken per channel, 4 bytes back or directly above. In the first column, and
      // in the first row where prev is all zeros, a missing neighbour counts as 0.
      int left = i >= 4 ? row[i - 4] : 0, up = prev[i], up_left = i >= 4 ? prev[i - 4] : 0;
      int pred = filter == 1   ? left
                 : filter == 2 ? up
                 : filter == 3 ? (left + up) / 2
                 : filter == 4 ? paeth(left, up, up_left)
                               : 0;
      EXPECT_LE(filter, 4);
      row[i] = static_cast<std::uint8_t>(row[i] + pred);
    }
    d.rgba.insert(d.rgba.end(), row.begin(), row.end());
    // The reconstructed row, not the filtered one, is what the next row predicts from.
    prev = row;
  }
  return d;
}

TEST(DefaultWindowIcon, EqualsTheFirstImageOfTheIconFile) {
  Bytes ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 22u);
  ASSERT_EQ(ico[2], 1) << "icon type";
  ASSERT_EQ(ico[4], 6) << "six images";
  EXPECT_EQ(ico[6], 16) << "first image is 16 px wide";
  // Directory entries start at byte 6 and are 16 bytes each. Offsets 8 and 12 within an entry hold
  // the image's byte size and its file offset.
  std::uint32_t size = le32(ico, 6 + 8), offset = le32(ico, 6 + 12);
  ASSERT_LE(std::size_t{offset} + size, ico.size());
  Decoded first = decode_png(Bytes(ico.begin() + offset, ico.begin() + offset + size));

  RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width(), 16u);
  EXPECT_EQ(icon.height(), 16u);
  ASSERT_EQ(icon.rgba().size(), 1024u);
  EXPECT_EQ(first.width, icon.width());
  EXPECT_EQ(first.height, icon.height());
  EXPECT_EQ(first.rgba, Bytes(icon.rgba().begin(), icon.rgba().end()));
}

TEST(DefaultWindowIcon, IconFileHoldsTheSixSizes) {
  Bytes ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u + 16u * 6u);
  const std::uint32_t sizes[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    std::size_t entry = 6 + 16 * i;
    // In the icon directory format, a stored width byte of 0 stands for 256.
    std::uint32_t dim = ico[entry] == 0 ? 256u : ico[entry];
    EXPECT_EQ(dim, sizes[i]);
    // Bytes 6 and 7 of an entry are the little-endian bit count per pixel.
    EXPECT_EQ(ico[entry + 6] | ico[entry + 7] << 8, 32) << "bits a pixel";
    std::uint32_t size = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    ASSERT_LE(std::size_t{offset} + size, ico.size());
    Decoded image = decode_png(Bytes(ico.begin() + offset, ico.begin() + offset + size));
    EXPECT_EQ(image.width, sizes[i]);
    EXPECT_EQ(image.height, sizes[i]);
  }
}

}  // namespace
}  // namespace velmor::context
