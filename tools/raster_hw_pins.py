#!/usr/bin/env python3
"""Writes tests/data/raster_hw_pins.inc from the counts a run of
video_3d_raster_hw_test left in build/screens/raster_hw.txt: run it only
after looking at what changed (the scenes' pictures in build/screens)."""
import re
import sys

log = sys.argv[1] if len(sys.argv) > 1 else "build/screens/raster_hw.txt"
out = sys.argv[2] if len(sys.argv) > 2 else "tests/data/raster_hw_pins.inc"
rows = []
for line in open(log):
    m = re.match(r"scene (\d+): missing (\d+) extra (\d+) wrong (\d+) of (\d+)", line)
    if m:
        scene, missing, extra, wrong, drawn = map(int, m.groups())
        rows.append(f"    {{{missing}, {extra}, {wrong}}},  // scene {scene}: of {drawn}")
with open(out, "w") as f:
    f.write("// Missing, extra and wrong-colour pixels of each scene (written by\n")
    f.write("// tools/raster_hw_pins.py).\n")
    f.write("\n".join(rows) + "\n")
