#!/usr/bin/env python3
"""Draws the menu's two logo pictures, data/kelvash_logo_0.raw and _1.raw:
400x150 pixels of RGB565 (little-endian), rows top first. The menu shows
one or the other by the parity of the clock's seconds.

The letters are the glyphs of our 9x15 and 6x10 font tables
(src/fonts/font_9x15.cpp, font_6x10.cpp), enlarged; nothing else is used.
Usage: tools/make_logo.py [output directory, default data]
"""
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
WIDTH, HEIGHT = 400, 150


def load_font(name):
    text = open(os.path.join(ROOT, "src", "fonts", name)).read()
    width, height = [int(v) for v in re.findall(r"^  (\d+),$", text, re.M)[:2]]
    bits_part, offsets_part = text.split("  },\n  {\n")[0:2]
    bits = [int(v, 16) for v in re.findall(r"0x([0-9A-F]{4})", bits_part)]
    offsets = [int(v) for v in re.findall(r"\d+", offsets_part.split("}")[0])]
    return width, height, bits, offsets


def draw_text(pixels, font, text, x0, y0, scale, color_at):
    width, height, bits, offsets = font
    for i, ch in enumerate(text):
        start = offsets[ord(ch)]
        for r in range(height):
            row = bits[start + r]
            for c in range(width):
                if row & (0x8000 >> c):
                    for dy in range(scale):
                        for dx in range(scale):
                            x = x0 + (i * width + c) * scale + dx
                            y = y0 + r * scale + dy
                            if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                                pixels[y][x] = color_at(x, y)


def rgb565(r, g, b):
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def logo(top_color, bottom_color, accent):
    pixels = [[0] * WIDTH for _ in range(HEIGHT)]
    big = load_font("font_9x15.cpp")
    small = load_font("font_6x10.cpp")
    title = "Kelvash"
    scale = 5
    text_width = len(title) * big[0] * scale
    x0 = (WIDTH - text_width) // 2
    y0 = 8
    # Shadow, then the letters with a vertical gradient.
    draw_text(pixels, big, title, x0 + 4, y0 + 4, scale, lambda x, y: rgb565(24, 24, 40))
    span = big[1] * scale

    def letter(x, y):
        return rgb565(*mix(top_color, bottom_color, min(1.0, max(0.0, (y - y0) / span))))

    draw_text(pixels, big, title, x0, y0, scale, letter)
    # A bar under the name and the line below it.
    for y in range(y0 + span + 6, y0 + span + 9):
        for x in range(x0, x0 + text_width):
            pixels[y][x] = rgb565(*accent)
    subtitle = "Nintendo DS emulator"
    sub_scale = 2
    sub_width = len(subtitle) * small[0] * sub_scale
    draw_text(pixels, small, subtitle, (WIDTH - sub_width) // 2, y0 + span + 16, sub_scale,
              lambda x, y: rgb565(220, 220, 220))
    return pixels


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "data")
    os.makedirs(out_dir, exist_ok=True)
    variants = [
        ((120, 200, 255), (20, 80, 200), (255, 160, 40)),
        ((255, 210, 90), (220, 70, 30), (60, 160, 255)),
    ]
    for index, (top, bottom, accent) in enumerate(variants):
        pixels = logo(top, bottom, accent)
        with open(os.path.join(out_dir, "kelvash_logo_%d.raw" % index), "wb") as out:
            for row in pixels:
                out.write(struct.pack("<%dH" % WIDTH, *row))


if __name__ == "__main__":
    main()
