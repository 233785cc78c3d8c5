#!/usr/bin/env python3
"""Writes each image of an icon file as <out>/<N>.png and prints the sizes, one a line.

The images of icon.ico are PNG-compressed, so each is copied out as it is.

    python3 icons/ico_images.py icons/icon.ico OUT
"""

import os
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def images(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    for i in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        if len(image) != size or not image.startswith(PNG_SIGNATURE):
            raise ValueError(f"image {i} is not a whole PNG")
        # 0 stands for 256 in an icon directory.
        yield width or 256, height or 256, image


def main(ico, out):
    os.makedirs(out, exist_ok=True)
    with open(ico, "rb") as f:
        data = f.read()
    for width, height, image in images(data):
        if width != height:
            raise ValueError(f"a {width}x{height} image is not square")
        with open(os.path.join(out, f"{width}.png"), "wb") as f:
            f.write(image)
        print(width)


if __name__ == "__main__":
    try:
        main(*sys.argv[1:3])
    except (OSError, ValueError, TypeError) as error:
        sys.exit(f"ico_images: {error}")
