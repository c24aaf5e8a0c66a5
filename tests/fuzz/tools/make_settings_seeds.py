#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_chain, fuzz_preset_file, fuzz_noise and
fuzz_cuts: the chains, settings and preset files of the command-line tests,
and a few frame descriptions for the analyses."""
import os
import random
import struct
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus")
rng = random.Random(1)


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# fuzz_chain: PLUGIN on the first line, then one option a line, its first
# byte saying which (s --set, c --check, p --preset, C --chroma-chain,
# n --chroma, m --mark, f --frames, o --order, F --fields, t --cut-threshold).
chains = [
    ["Loamwick", "sn_shift=4", "Ffoo"],
    ["Loamwick", "sn_shift=4", "s1:matrixL1=40", "c1:negate=1", "p1:light"],
    ["Brackmoor,Loamwick", "s2:n_shift=16", "s1:step_back=2", "c2:x=1", "Foff"],
    ["Loamwick@0-7,Brackmoor", "s2:step_back=4", "p1:strong", "Foff"],
    ["Brackmoor@3-8", "sluma_str2=40", "m3,5", "Foff"],
    ["Loamwick,Loamwick", "s3:n_shift=1", "Foff"],
    ["Loamwick,Gorsevale", "p2:loud", "Foff"],
    ["Loamwick", "nnative", "CBrackmoor", "schroma:1:n_shift=2", "sluma:n_shift=3",
     "pchroma:light", "Foff"],
    ["Brackmoor,Loamwick", "nnative", "CLoamwick", "s2:n_shift=5", "schroma:2:n_shift=3",
     "pluma:strong", "Foff"],
    ["Loamwick", "nfull", "schroma:n_shift=3", "Foff"],
    ["auto", "sn_shift=2", "cnegate=1"],
    ["auto", "s1:n_shift=3"],
    ["Loamwick", "pauto", "Foff"],
    ["Brackmoor", "mauto,12", "t12:2.5", "f0-99", "Foff"],
    ["Loamwick", "o0-9,12,11", "Foff"],
    ["Nettlecombe@0-119+200-,Loamwick@120-", "s0:n_shift=1:", "s1:n_shift=1.5", "Foff"],
    ["Loamwick", "scbcr:n_shift=3", "sluma:K:X", "c1:threshold_check=1"],
    ["", "sn_shift=4"],
]
for i, lines in enumerate(chains):
    write("fuzz_chain", f"chain{i:02d}", "\n".join(lines))

# fuzz_preset_file: the preset files of the tests, good and bad.
presets = [
    "# saved by hand\n[stage]\nplugin = Loamwick\nframes = 0-7\nn_shift = 3\n"
    "matrixL1 = 200\n\n[stage]\n  plugin=Brackmoor  \nstep_back = 2\n",
    "[stage]\nplugin = Brackmoor\nluma_str1 = 7\n[stage]\nplugin = Loamwick\n"
    "n_shift = 9\n[chroma stage]\nplugin = Loamwick\nmatrixL1 = 77\n",
    "[stage]\nplugin = Loamwick\nn_shift: 3\n",
    "n_shift = 3\n",
    "[stage]\nn_shift = 3\n",
    "[stage]\nplugin = Loamwick\nbogus = 3\n",
    "[stage]\nplugin = Loamwick\nn_shift = 65\n",
    "# nothing\n",
    "[chroma stage]\nplugin = Loamwick\n",
    "[stage]\r\nplugin = Gorsevale\r\nframes = 5+9-12+40-\r\nthreshold_check = 1\r\n",
    "[stage]\nplugin = Loamwick,Brackmoor\n",
    "[stages]\nplugin = Loamwick\n",
]
for i, text in enumerate(presets):
    write("fuzz_preset_file", f"preset{i:02d}", text)


# fuzz_noise and fuzz_cuts read a few header bytes and then samples; past
# the input's end a generator goes on. The header of fuzz_noise: kind (0 of
# 4: YC48), frames, in-range, then width, height (a byte below 240: 1 + b %
# 24, else 1 + the next word % limit), chroma (420, 422, 444, mono), bits
# (8 + b % 9), full range; then the per-scene settings.
def size_bytes(w, h, limit):
    out = b""
    for v in (w, h):
        out += bytes([v - 1]) if v <= 24 else bytes([255]) + struct.pack("<H", v - 1)
    return out


noise_cases = [
    ("yc48_8x8", 0, 3, 1, 8, 8, 0, 0, 0),
    ("420_8bit_16x16", 1, 4, 1, 16, 16, 0, 0, 0),
    ("444_10bit_full", 1, 2, 0, 12, 9, 2, 2, 1),
    ("mono_16bit_1x1", 1, 1, 0, 1, 1, 3, 8, 0),
    ("422_12bit_64x40", 1, 6, 1, 64, 40, 1, 4, 0),
]
for name, kind, frames, in_range, w, h, chroma, bits, full in noise_cases:
    head = bytes([kind, frames - 1, in_range]) + size_bytes(w, h, 320)
    head += bytes([chroma, bits, full, 6, 1])
    write("fuzz_noise", name, head + bytes(rng.randrange(256) for _ in range(200)))

# fuzz_cuts: threshold*4, factor*32, window-1, frames-1, branch (odd: YC
# frames of changing size, even: pictures).
cut_cases = [
    ("yc_resize", bytes([80, 96, 9, 7, 1]) + bytes([0]) + size_bytes(8, 8, 300)),
    ("yc_still", bytes([0, 0, 0, 11, 1]) + bytes([0]) + size_bytes(4, 4, 300) + bytes([200] * 8)),
    ("picture_420", bytes([80, 96, 9, 5, 0]) + size_bytes(16, 8, 300) + bytes([0, 0, 0, 1])),
    ("picture_mono16", bytes([4, 32, 0, 3, 0]) + size_bytes(1, 1, 300) + bytes([3, 8, 1, 0])),
]
for name, head in cut_cases:
    write("fuzz_cuts", name, head + bytes(rng.randrange(256) for _ in range(100)))
