#!/usr/bin/env python3
"""Draws the Velmor mark and writes icon.ico, icon.png and icon.icns next to this file.

The mark: a white "V" of two round-ended strokes on a rounded square that shades
from violet (top left) to indigo (bottom right). Shapes are signed-distance
fields, so every size is drawn directly at its own resolution with a one-pixel
anti-aliased edge. Only the standard library is used (zlib for PNG).

    python3 icons/draw_icons.py
"""

import math
import os
import struct
import sys
import zlib

ICO_SIZES = (16, 32, 48, 64, 128, 256)
PNG_SIZE = 512
# Apple icon types holding PNG data, by pixel size.
ICNS_TYPES = ((b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256), (b"ic09", 512))

TOP_LEFT = (0x7B, 0x5C, 0xFF)
BOTTOM_RIGHT = (0x2E, 0x1F, 0x9E)
MARK = (0xFF, 0xFF, 0xFF)


def rounded_square_distance(x, y, half, radius):
    # Signed distance to a square of half-width `half` centred on the origin.
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def coverage(distance_px):
    return min(max(0.5 - distance_px, 0.0), 1.0)


def draw(size):
    """Straight-alpha RGBA rows, top to bottom."""
    # Small sizes get a slightly heavier stroke and less margin so the V stays legible.
    small = size <= 32
    half = 0.5 - (0.5 / size if small else 1.0 / 32)
    radius = 0.22
    stroke = 0.085 if small else 0.07
    left, right, bottom = (0.29, 0.29), (0.71, 0.29), (0.5, 0.73)
    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            square = coverage(rounded_square_distance(x - 0.5, y - 0.5, half, radius) * size)
            if square <= 0.0:
                row += b"\0\0\0\0"
                continue
            v = min(segment_distance(x, y, *left, *bottom), segment_distance(x, y, *right, *bottom)) - stroke
            mark = coverage(v * size)
            t = (x + y) / 2.0
            pixel = []
            for c in range(3):
                shade = TOP_LEFT[c] + (BOTTOM_RIGHT[c] - TOP_LEFT[c]) * t
                pixel.append(int(round(shade + (MARK[c] - shade) * mark)))
            pixel.append(int(round(square * 255)))
            row += bytes(pixel)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pngs = {}
    for size in sorted(set(ICO_SIZES) | {PNG_SIZE} | {s for _, s in ICNS_TYPES}):
        pngs[size] = png(size, draw(size))
    with open(os.path.join(here, "icon.ico"), "wb") as f:
        f.write(ico([(s, pngs[s]) for s in ICO_SIZES]))
    with open(os.path.join(here, "icon.png"), "wb") as f:
        f.write(pngs[PNG_SIZE])
    with open(os.path.join(here, "icon.icns"), "wb") as f:
        f.write(icns([(kind, pngs[s]) for kind, s in ICNS_TYPES]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
