#!/usr/bin/env python3
"""Writes the seed corpora of fuzz_y4m, fuzz_yc48 and fuzz_args."""
import os
import random
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "corpus")
rng = random.Random(1)


def write(target, name, data):
    d = os.path.join(root, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


# Y4M: two frames of each colour space, small odd and even sizes.
def y4m(w, h, tag, bits, planes, extra="", frame_params=""):
    cw, ch = {"420": ((w + 1) // 2, (h + 1) // 2), "422": ((w + 1) // 2, h),
              "444": (w, h), "mono": (0, 0)}[planes]
    samples = w * h + (2 * cw * ch if planes != "mono" else 0)
    head = f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1" + (f" C{tag}" if tag else "") + extra + "\n"
    data = head.encode()
    for _ in range(2):
        data += f"FRAME{frame_params}\n".encode()
        if bits == 8:
            data += bytes(rng.randrange(256) for _ in range(samples))
        else:
            for _ in range(samples):
                v = rng.randrange(1 << bits)
                data += bytes([v & 255, v >> 8])
    return data


cases = [
    ("none_420", 8, 4, "", 8, "420"), ("420jpeg", 5, 3, "420jpeg", 8, "420"),
    ("420mpeg2", 6, 2, "420mpeg2", 8, "420"), ("420paldv", 4, 4, "420paldv", 8, "420"),
    ("422", 7, 2, "422", 8, "422"), ("444", 3, 3, "444", 8, "444"), ("mono", 4, 2, "mono", 8, "mono"),
    ("420p10", 5, 5, "420p10", 10, "420"), ("422p12", 4, 3, "422p12", 12, "422"),
    ("444p16", 2, 2, "444p16", 16, "444"), ("mono16", 3, 1, "mono16", 16, "mono"),
    ("444p9", 1, 1, "444p9", 9, "444"), ("420p14", 3, 2, "420p14", 14, "420"),
]
for name, w, h, tag, bits, planes in cases:
    write("fuzz_y4m", name, y4m(w, h, tag, bits, planes))
write("fuzz_y4m", "full_range_interlaced", y4m(4, 4, "444", 8, "444", " XCOLORRANGE=FULL It"))
write("fuzz_y4m", "frame_params", y4m(4, 2, "420jpeg", 8, "420", " XYSCSS=420JPEG", " Ixyz"))
write("fuzz_y4m", "truncated", y4m(8, 8, "444", 8, "444")[:-17])
write("fuzz_y4m", "header_only", b"YUV4MPEG2 W16384 H16384 C444p16\n")

# YC48: width and height words (small sizes have the top bit clear), then frames.
def yc48(w, h, frames, cut=0):
    data = bytes([w - 1, 0, h - 1, 0])
    body = bytes(rng.randrange(256) for _ in range(w * h * 6 * frames))
    return data + body[:len(body) - cut]


write("fuzz_yc48", "4x2_two_frames", yc48(4, 2, 2))
write("fuzz_yc48", "1x1_extremes", bytes([0, 0, 0, 0]) + bytes([0xff, 0x7f, 0x00, 0x80, 0xff, 0xff]))
write("fuzz_yc48", "9x5_truncated", yc48(9, 5, 2, cut=7))
write("fuzz_yc48", "large_size_short_file", bytes([0xff, 0x87, 0xff, 0x87]) + b"\0" * 60)

# Argument strings; the first two bytes also set the bounds of parse_int.
for i, text in enumerate([
        "0-9,12,11", "5", "10-", "0-0", "7-3", "1,,2", "-", "0-1000", "n_shift=64",
        "matrixL14=-2147483648", "=5", "name=", "a=99999999999", "1920x1080", "0x5", "16385x1",
        "x", " 1", "+12", "2147483647", "-2147483648", "", ",", "3-,4"]):
    write("fuzz_args", f"arg{i:02d}", text.encode())
print("written under", root)
