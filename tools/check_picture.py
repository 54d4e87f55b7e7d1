#!/usr/bin/env python3
"""Checks that a PNG holds a picture: an 8-bit RGB or RGBA image of the given
size whose pixels are not all one colour. Prints the size and the number of
colours; exits 0 when it holds, 1 when not, 2 when the file cannot be read.
Usage: check_picture.py IMAGE.png WIDTH HEIGHT [MIN_COLOURS]"""
import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    with open(path, "rb") as source:
        data = source.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, header, compressed = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise ValueError("truncated %s chunk" % kind.decode("latin-1"))
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None:
        raise ValueError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("only 8-bit RGB or RGBA, not interlaced (depth %d, colour type %d)"
                         % (depth, colour))
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(compressed)
    if len(raw) != height * (stride + 1):
        raise ValueError("image data is %d bytes, not %d" % (len(raw), height * (stride + 1)))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[x] = (line[x] + paeth(left, up, corner)) & 0xFF
            elif kind != 0:
                raise ValueError("unknown row filter %d" % kind)
        rows.append(bytes(line))
        previous = line
    return width, height, step, rows


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    min_colours = int(sys.argv[4]) if len(sys.argv) == 5 else 2
    try:
        got_width, got_height, step, rows = read_png(path)
    except (OSError, ValueError, zlib.error) as error:
        print("%s: %s" % (path, error))
        sys.exit(2)
    colours = set()
    for row in rows:
        for x in range(0, len(row), step):
            colours.add(row[x:x + 3])
    print("%s: %dx%d, %d colours" % (path, got_width, got_height, len(colours)))
    if (got_width, got_height) != (width, height):
        print("%s: expected %dx%d" % (path, width, height))
        sys.exit(1)
    if len(colours) < min_colours:
        print("%s: expected at least %d colours" % (path, min_colours))
        sys.exit(1)


if __name__ == "__main__":
    main()
