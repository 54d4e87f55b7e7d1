#!/usr/bin/env python3
"""Writes the menu's three bitmap font tables as C++ source (src/fonts/).

Run once by hand; the tables are checked in. Needs Debian's xfonts-base
(apt-get install xfonts-base), whose misc-fixed fonts are public domain
("Public domain font.  Share and enjoy.", font-misc-misc/COPYING):

  - 6x10 and 9x15 come from 6x10-ISO8859-1 and 9x15-ISO8859-1 as they stand;
  - the 8x8 font is ours: the letters, digits and symbols of the code page
    437 arrangement are the 5x8 misc-fixed glyphs (looked up by their Unicode
    code point in 5x8.pcf.gz) placed one column in and emboldened, and the shades, blocks
    and line-drawing characters are drawn here so that they join from cell
    to cell.

Usage: tools/make_fonts.py [output directory, default src/fonts]
"""
import gzip
import os
import struct
import sys

FONT_DIR = "/usr/share/fonts/X11/misc"

PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8
PCF_COMPRESSED_METRICS = 0x100


class PcfFont:
    """The glyphs of one PCF file: cell size and rows of pixels per code."""

    def __init__(self, path):
        data = gzip.open(path).read()
        if data[:4] != b"\x01fcp":
            raise ValueError(path + " is not a PCF font")
        count = struct.unpack_from("<i", data, 4)[0]
        self.tables = {}
        for i in range(count):
            t, fmt, size, offset = struct.unpack_from("<iiii", data, 8 + i * 16)
            self.tables[t] = (fmt, offset)
        self.data = data
        self._read_accelerators()
        self._read_metrics()
        self._read_bitmaps()
        self._read_encodings()

    def _table(self, kind):
        fmt, offset = self.tables[kind]
        own = struct.unpack_from("<i", self.data, offset)[0]
        order = ">" if own & 4 else "<"
        return own, order, offset + 4

    def _read_accelerators(self):
        kind = PCF_BDF_ACCELERATORS if PCF_BDF_ACCELERATORS in self.tables else PCF_ACCELERATORS
        own, order, pos = self._table(kind)
        self.ascent, self.descent = struct.unpack_from(order + "ii", self.data, pos + 8)

    def _read_metrics(self):
        own, order, pos = self._table(PCF_METRICS)
        self.metrics = []
        if own & PCF_COMPRESSED_METRICS:
            n = struct.unpack_from(order + "h", self.data, pos)[0]
            pos += 2
            for i in range(n):
                b = self.data[pos + i * 5: pos + i * 5 + 5]
                self.metrics.append(tuple(v - 0x80 for v in b))
        else:
            n = struct.unpack_from(order + "i", self.data, pos)[0]
            pos += 4
            for i in range(n):
                v = struct.unpack_from(order + "hhhhhH", self.data, pos + i * 12)
                self.metrics.append(v[:5])

    def _read_bitmaps(self):
        own, order, pos = self._table(PCF_BITMAPS)
        n = struct.unpack_from(order + "i", self.data, pos)[0]
        pos += 4
        offsets = struct.unpack_from(order + "%di" % n, self.data, pos)
        pos += 4 * n + 16
        pad = 1 << (own & 3)
        msb_bit = bool(own & 8)
        self.glyphs = []
        for i in range(n):
            lsb, rsb, width, ascent, descent = self.metrics[i]
            columns = rsb - lsb
            stride = ((columns + 7) // 8 + pad - 1) // pad * pad
            rows = []
            for r in range(ascent + descent):
                row = self.data[pos + offsets[i] + r * stride: pos + offsets[i] + (r + 1) * stride]
                pixels = []
                for c in range(columns):
                    byte = row[c // 8]
                    bit = (byte >> (7 - c % 8)) & 1 if msb_bit else (byte >> (c % 8)) & 1
                    pixels.append(bit)
                rows.append(pixels)
            self.glyphs.append((lsb, ascent, rows))

    def _read_encodings(self):
        own, order, pos = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, default = struct.unpack_from(order + "hhhhh", self.data, pos)
        pos += 10
        self.encoding = {}
        span = max2 - min2 + 1
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                index = struct.unpack_from(order + "H", self.data,
                                           pos + ((b1 - min1) * span + (b2 - min2)) * 2)[0]
                if index != 0xFFFF:
                    self.encoding[(b1 << 8) | b2] = index

    def cell(self, code, width, height, x_offset=0, y_offset=0):
        """The glyph of `code` in a width x height cell, or None."""
        if code not in self.encoding:
            return None
        lsb, ascent, rows = self.glyphs[self.encoding[code]]
        cell = [[0] * width for _ in range(height)]
        top = self.ascent - ascent + y_offset
        for r, row in enumerate(rows):
            for c, bit in enumerate(row):
                x, y = lsb + c + x_offset, top + r
                if bit and 0 <= x < width and 0 <= y < height:
                    cell[y][x] = 1
        return cell


def dotted_box(width, height):
    """Glyph 0 of the Latin-1 fonts: a dotted frame one pixel inside."""
    cell = [[0] * width for _ in range(height)]
    for x in range(1, width - 1):
        if x % 2:
            cell[1][x] = 1
            cell[height - 2][x] = 1
    for y in range(1, height - 1):
        if y % 2:
            cell[y][1] = 1
            cell[y][width - 2] = 1
    return cell


def rows_to_words(cell, width):
    words = []
    for row in cell:
        word = 0
        for c in range(width):
            if row[c]:
                word |= 1 << (15 - c)
        words.append(word)
    return words


def latin1_font(font, codes, width, height):
    """Glyph 0 (the box) then each listed code's glyph, in code order."""
    glyphs = [dotted_box(width, height)]
    offsets = [0] * 256
    for code in codes:
        cell = font.cell(code, width, height)
        if cell is None:
            raise ValueError("font lacks code %#x" % code)
        offsets[code] = len(glyphs) * height
        glyphs.append(cell)
    return glyphs, offsets


# Code page 437 as Unicode code points, 0x00-0xFF.
CP437 = [
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
] + list(range(0x20, 0x7F)) + [0x2302] + [
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
]

# Line-drawing characters: the style of the arm towards left, right, up and
# down (0 none, 1 single, 2 double).
BOX_ARMS = {
    0x2500: (1, 1, 0, 0), 0x2502: (0, 0, 1, 1), 0x250C: (0, 1, 0, 1), 0x2510: (1, 0, 0, 1),
    0x2514: (0, 1, 1, 0), 0x2518: (1, 0, 1, 0), 0x251C: (0, 1, 1, 1), 0x2524: (1, 0, 1, 1),
    0x252C: (1, 1, 0, 1), 0x2534: (1, 1, 1, 0), 0x253C: (1, 1, 1, 1), 0x2550: (2, 2, 0, 0),
    0x2551: (0, 0, 2, 2), 0x2552: (0, 2, 0, 1), 0x2553: (0, 1, 0, 2), 0x2554: (0, 2, 0, 2),
    0x2555: (2, 0, 0, 1), 0x2556: (1, 0, 0, 2), 0x2557: (2, 0, 0, 2), 0x2558: (0, 2, 1, 0),
    0x2559: (0, 1, 2, 0), 0x255A: (0, 2, 2, 0), 0x255B: (2, 0, 1, 0), 0x255C: (1, 0, 2, 0),
    0x255D: (2, 0, 2, 0), 0x255E: (0, 2, 1, 1), 0x255F: (0, 1, 2, 2), 0x2560: (0, 2, 2, 2),
    0x2561: (2, 0, 1, 1), 0x2562: (1, 0, 2, 2), 0x2563: (2, 0, 2, 2), 0x2564: (2, 2, 0, 1),
    0x2565: (1, 1, 0, 2), 0x2566: (2, 2, 0, 2), 0x2567: (2, 2, 1, 0), 0x2568: (1, 1, 2, 0),
    0x2569: (2, 2, 2, 0), 0x256A: (2, 2, 1, 1), 0x256B: (1, 1, 2, 2), 0x256C: (2, 2, 2, 2),
}


def box_glyph(left, right, up, down):
    """Single lines on row/column 3, double lines on rows/columns 2 and 4.
    Where a double arm meets a double crossing, the line on the side where
    the crossing has an arm stops at the near line, the other runs to the
    far one, so corners and tees close without stubs."""
    cell = [[0] * 8 for _ in range(8)]
    vertical = max(up, down)
    horizontal = max(left, right)

    def extent(style, line, crossing, side_arms, towards_start):
        # The span [a, b] of one line of an arm along its own axis.
        if style == 1:
            reach = (4 if towards_start else 2) if crossing == 2 else 3
        elif crossing == 2:
            has_arm = side_arms[0] if line == 2 else side_arms[1]
            reach = (2 if has_arm else 4) if towards_start else (4 if has_arm else 2)
        else:
            reach = 3
        return (0, reach) if towards_start else (reach, 7)

    def lines(style):
        return [3] if style == 1 else [2, 4]

    for style, towards_start in ((left, True), (right, False)):
        if style:
            for row in lines(style):
                a, b = extent(style, row, vertical, (up, down), towards_start)
                for x in range(a, b + 1):
                    cell[row][x] = 1
    for style, towards_start in ((up, True), (down, False)):
        if style:
            for column in lines(style):
                a, b = extent(style, column, horizontal, (left, right), towards_start)
                for y in range(a, b + 1):
                    cell[y][column] = 1
    return cell


def block_glyph(code):
    cell = [[0] * 8 for _ in range(8)]
    for y in range(8):
        for x in range(8):
            if code == 0x2591:
                on = (x % 4 == 0 and y % 2 == 0) or (x % 4 == 2 and y % 2 == 1)
            elif code == 0x2592:
                on = (x + y) % 2 == 0
            elif code == 0x2593:
                on = not ((x % 4 == 0 and y % 2 == 0) or (x % 4 == 2 and y % 2 == 1))
            elif code == 0x2588:
                on = True
            elif code == 0x2584:
                on = y >= 4
            elif code == 0x2580:
                on = y < 4
            elif code == 0x258C:
                on = x < 4
            elif code == 0x2590:
                on = x >= 4
            elif code == 0x25A0:
                on = 2 <= x <= 5 and 2 <= y <= 5
            else:
                return None
            cell[y][x] = 1 if on else 0
    return cell


def embolden(cell):
    """Each stroke one pixel wider to the right: the 5-pixel glyphs then
    fill the 8-pixel cell as a menu font should."""
    if cell is None:
        return None
    return [[1 if row[x] or (x > 0 and row[x - 1]) else 0 for x in range(len(row))]
            for row in cell]


def cp437_font(font):
    glyphs = []
    offsets = []
    for code, point in enumerate(CP437):
        if point in BOX_ARMS:
            cell = box_glyph(*BOX_ARMS[point])
        else:
            cell = block_glyph(point)
        if cell is None and point == 0:
            cell = [[0] * 8 for _ in range(8)]
        if cell is None:
            cell = embolden(font.cell(point, 8, 8, x_offset=1))
        if cell is None:
            cell = dotted_box(8, 8) if point else [[0] * 8 for _ in range(8)]
        offsets.append(len(glyphs) * 8)
        glyphs.append(cell)
    return glyphs, offsets


def write_table(path, name, width, height, glyphs, offsets, note):
    words = []
    for cell in glyphs:
        words.extend(rows_to_words(cell, width))
    if len(words) > 4096:
        raise ValueError("too many rows")
    with open(path, "w") as out:
        out.write(note)
        out.write('#include "font.h"\n\n')
        out.write("const font_struct %s = {\n  %d,\n  %d,\n  {\n" % (name, width, height))
        for g in range(len(glyphs)):
            row = words[g * height:(g + 1) * height]
            out.write("    " + ", ".join("0x%04X" % w for w in row) + ",\n")
        out.write("  },\n  {\n")
        for i in range(0, 256, 8):
            out.write("    " + ", ".join("%d" % o for o in offsets[i:i + 8]) + ",\n")
        out.write("  },\n};\n")


LATIN1_NOTE = """// Generated by tools/make_fonts.py; do not edit.
// The %s glyphs of the X11 misc-fixed font %s (Debian package
// xfonts-base, upstream font-misc-misc), whose licence reads:
// "Public domain font.  Share and enjoy."
// Glyph 0 (the dotted box) is drawn by the generator.
"""

CP437_NOTE = """// Generated by tools/make_fonts.py; do not edit.
// Kelvash's 8x8 font in the code page 437 arrangement: letters, digits and
// symbols are the glyphs of the public-domain X11 misc-fixed font 5x8
// (Debian package xfonts-base, upstream font-misc-misc: "Public domain
// font.  Share and enjoy.") one column in and one pixel bolder; shades,
// blocks and line-drawing characters are drawn by the generator.
"""


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "fonts")
    os.makedirs(out_dir, exist_ok=True)

    small = PcfFont(os.path.join(FONT_DIR, "6x10-ISO8859-1.pcf.gz"))
    codes = list(range(0x01, 0x7F)) + list(range(0xA0, 0x100))
    glyphs, offsets = latin1_font(small, codes, 6, 10)
    write_table(os.path.join(out_dir, "font_6x10.cpp"), "font_a", 6, 10, glyphs, offsets,
                LATIN1_NOTE % ("6x10", "6x10-ISO8859-1"))

    narrow = PcfFont(os.path.join(FONT_DIR, "9x15-ISO8859-1.pcf.gz"))
    codes = list(range(0x20, 0x7F)) + list(range(0xA0, 0x100))
    glyphs, offsets = latin1_font(narrow, codes, 9, 15)
    write_table(os.path.join(out_dir, "font_9x15.cpp"), "font_c", 9, 15, glyphs, offsets,
                LATIN1_NOTE % ("9x15", "9x15-ISO8859-1"))

    unicode_font = PcfFont(os.path.join(FONT_DIR, "5x8.pcf.gz"))
    glyphs, offsets = cp437_font(unicode_font)
    write_table(os.path.join(out_dir, "font_8x8.cpp"), "font_b", 8, 8, glyphs, offsets,
                CP437_NOTE)


if __name__ == "__main__":
    main()
