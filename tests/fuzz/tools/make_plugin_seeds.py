#!/usr/bin/env python3
"""Writes the seed scripts of fuzz_plugin (see the layout in fuzz_plugin.cpp)."""
import os
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus", "fuzz_plugin")
os.makedirs(out, exist_ok=True)

NAMES = ["brackmoor", "gorsevale", "loamwick", "nettlecombe", "nettlecombe_light"]


def header(plugin, w, h, threads, frames, mode, seed=0x123456):
    return bytes([plugin, w - 1, h - 1, threads - 1, frames - 1, mode,
                  seed & 255, seed >> 8 & 255, seed >> 16 & 255])


def process(n):
    return bytes([0, n])


def run(first, n):
    return bytes([1, first, n - 1])


def track(i, v):  # inside the bounds: min + v
    return bytes([2, i, v & 255, v >> 8])


def edge_track(i, k):  # kEdgeValues[k]
    return bytes([3, i, k])


def check(v):
    return bytes([4, v])


def marked(mask):
    return bytes([5, mask])


def unsaved(mask):
    return bytes([6, mask])


FINISH = bytes([7])


def geometry(w, h, mode):
    return bytes([8, w - 1, h - 1, mode])


def padding(p):
    return bytes([9, p])


seeds = {}
for p, name in enumerate(NAMES):
    temporal = p < 2
    # A plain run, then every grid.
    seeds[f"{name}_run"] = header(p, 17, 13, 2, 6, 3) + run(0, 4) + run(4, 2) + \
        track(0, 64 if temporal else 63) + run(0, 4)
    # Extreme samples on the smallest frames.
    seeds[f"{name}_1x1_extremes"] = header(p, 1, 1, 1, 3, 1) + run(0, 3) + padding(0) + run(0, 3)
    seeds[f"{name}_9x8_full_range"] = header(p, 9, 8, 3, 4, 0) + track(0, 5) + run(0, 4)
    # Every track at each edge value it may be handed.
    script = header(p, 24, 16, 2, 4, 0)
    for k in (0, 3, 11, 12, 16, 20):
        for i in range(7 if temporal else 15):
            script += edge_track(i, k)
        script += run(0, 2)
    seeds[f"{name}_tracks_out_of_bounds"] = script
    # The geometry changes between two frames of a sequence.
    seeds[f"{name}_geometry_change"] = header(p, 32, 24, 2, 4, 2) + run(0, 2) + \
        geometry(8, 40, 2) + run(2, 2) + geometry(1, 80, 0) + process(3)
    # filter_exit before, between and after frames.
    seeds[f"{name}_finish"] = header(p, 16, 16, 2, 4, 2) + FINISH + run(0, 2) + FINISH + \
        run(2, 2) + FINISH + FINISH
    if temporal:
        # step_back 5 at the end of the clip, the motion threshold off and ticked.
        seeds[f"{name}_step_back"] = header(p, 20, 18, 2, 8, 2) + track(6, 5) + track(5, 0) + \
            check(1) + run(0, 4) + run(4, 4)
        # Gaps over unsaved frames, marked frames, seeks backwards and repeats.
        seeds[f"{name}_continuity"] = header(p, 16, 9, 2, 8, 3) + unsaved(0b00100100) + \
            marked(0b10000000) + process(0) + process(1) + process(3) + process(4) + \
            process(6) + process(7) + process(7) + process(2) + process(3) + process(5)

for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {out}")
