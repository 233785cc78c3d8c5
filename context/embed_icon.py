#!/usr/bin/env python3
"""Writes the pixels of the first image of an .ico file as a C++ header.

    embed_icon.py <icon.ico> <output.hpp>

The first image must be a PNG (8-bit RGBA, not interlaced); the header holds its
pixels as straight-alpha RGBA, rows from top to bottom.
"""

import struct
import sys
import zlib


def fail(text):
    sys.stderr.write("embed_icon.py: " + text + "\n")
    sys.exit(1)


def first_image(ico):
    if len(ico) < 6:
        fail("file too short for an icon directory")
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if reserved != 0 or kind != 1 or count == 0:
        fail("not an icon file with at least one image")
    if len(ico) < 6 + 16:
        fail("icon directory cut short")
    _w, _h, _colors, _res, _planes, _bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6)
    if offset + size > len(ico):
        fail("first image lies outside the file")
    return ico[offset:offset + size]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the first image is not a PNG")
    pos = 8
    header = None
    idat = b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            fail("PNG chunk cut short")
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            fail("PNG chunk checksum mismatch")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        fail("PNG without IHDR")
    width, height, depth, color, _compression, _filter, interlace = header
    if depth != 8 or color != 6 or interlace != 0:
        fail("PNG is not 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 4
    if len(raw) != height * (stride + 1):
        fail("PNG image data has the wrong size")
    out = bytearray()
    previous = bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        filt, row = line[0], bytearray(line[1:])
        for i in range(stride):
            left = row[i - 4] if i >= 4 else 0
            up = previous[i]
            up_left = previous[i - 4] if i >= 4 else 0
            if filt == 0:
                pred = 0
            elif filt == 1:
                pred = left
            elif filt == 2:
                pred = up
            elif filt == 3:
                pred = (left + up) // 2
            elif filt == 4:
                pred = paeth(left, up, up_left)
            else:
                fail("unknown PNG filter type %d" % filt)
            row[i] = (row[i] + pred) & 0xFF
        out += row
        previous = row
    return width, height, bytes(out)


def main(argv):
    if len(argv) != 3:
        fail("usage: embed_icon.py <icon.ico> <output.hpp>")
    with open(argv[1], "rb") as f:
        width, height, pixels = decode_png(first_image(f.read()))
    lines = []
    for i in range(0, len(pixels), 16):
        lines.append("    " + ", ".join("0x%02x" % b for b in pixels[i:i + 16]) + ",")
    text = (
        "#pragma once\n\n"
        "// Generated at build time from the first image of icons/icon.ico.\n\n"
        "#include <cstdint>\n\n"
        "namespace velmor::context::generated {\n\n"
        "inline constexpr std::uint32_t icon_width = %d;\n"
        "inline constexpr std::uint32_t icon_height = %d;\n"
        "alignas(4) inline constexpr std::uint8_t icon_rgba[%d] = {\n%s\n};\n\n"
        "}  // namespace velmor::context::generated\n" % (width, height, len(pixels), "\n".join(lines)))
    with open(argv[2], "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
