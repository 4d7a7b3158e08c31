#!/usr/bin/env python3
"""Counts the dark pixels of a rectangle of a PNG picture (8-bit RGB or RGBA,
not interlaced, as scrot writes them): text drawn there leaves many.

    scripts/png-dark-pixels.py IMAGE X Y WIDTH HEIGHT [--at-least N]

Prints the count; with --at-least, exits 1 when there are fewer.
"""
import argparse
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("only 8-bit RGB or RGBA pictures without interlace")
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(line)
        previous = line
    return width, height, step, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    for name in ("x", "y", "width", "height"):
        parser.add_argument(name, type=int)
    parser.add_argument("--at-least", type=int, default=0)
    args = parser.parse_args()
    width, height, step, rows = read_png(args.image)
    count = 0
    for y in range(max(0, args.y), min(height, args.y + args.height)):
        row = rows[y]
        for x in range(max(0, args.x), min(width, args.x + args.width)):
            r, g, b = row[x * step:x * step + 3]
            if r + g + b < 3 * 96:
                count += 1
    print(count)
    return 0 if count >= args.at_least else 1


if __name__ == "__main__":
    sys.exit(main())
