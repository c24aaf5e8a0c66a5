#!/usr/bin/env python3
"""llvm-mca's estimate of the fast paths' hot loops, 32-bit against 64-bit.

Compiles bench/mca/steps.cpp to assembly four times, as the builds compile
the kernels (the DLLs: i686-w64-mingw32-g++ -mstackrealign at SSE2 and
AVX2; the native build: g++ at SSE2 and AVX2), cuts out each loop body
between its llvm-mca markers and has llvm-mca (Debian's llvm) simulate it
repeated on one processor model. Prints a Markdown table of cycles per 8x8
block (a pass's 8 rows or columns over the blocks one vector holds) and
the throughput ratios: 32-bit AVX2 against 64-bit AVX2 and 32-bit SSE2.

    bench/mca.py [--mcpu skylake] [--keep DIR]

An estimate of the steady state of each loop alone, from the processor
model: no cache misses, no branch mispredictions, no front-end limits
beyond the model's. It shows what the 8 vector registers of 32-bit code
cost (spills, constants read from memory), not the frames per second.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "bench", "mca", "steps.cpp")
COMMON = ["-std=c++20", "-O3", "-DNDEBUG", "-I", ROOT, "-S", SOURCE]

# name: compiler and flags (those of the build it stands for), llvm-mca's
# triple, blocks per DCT vector, per WHT vector.
CONFIGS = {
    "i686 SSE2": (["i686-w64-mingw32-g++-posix", "-mstackrealign", "-msse2"], "i686", 4, 8),
    "i686 AVX2": (["i686-w64-mingw32-g++-posix", "-mstackrealign", "-mavx2", "-DBD_MCA_AVX2"],
                  "i686", 8, 16),
    "x86-64 SSE2": (["g++", "-msse2"], "x86_64", 4, 8),
    "x86-64 AVX2": (["g++", "-mavx2", "-DBD_MCA_AVX2"], "x86_64", 8, 16),
}

# step: what it is, iterations per 8x8 block and plane (per block for the
# image rows, which carry all three planes), DCT or WHT lanes.
STEPS = [
    ("fdct_row", "forward DCT, rows (narrow samples)", 8, "dct"),
    ("fdct_column", "forward DCT, columns", 8, "dct"),
    ("idct_row", "inverse DCT, rows (with AC)", 8, "dct"),
    ("idct_column", "inverse DCT, columns (with AC)", 8, "dct"),
    ("shrink_quotient", "DCT shrink, all 63 by the quotient", 63, "dct"),
    ("wht_column", "WHT, columns", 8, "wht"),
    ("wht_row", "WHT, rows", 8, "wht"),
    ("shrink16_quotient", "WHT shrink, all 63 by the quotient", 63, "wht"),
    ("gather_row", "DCT: image rows into lanes (3 planes)", 8, "dct"),
    ("put_row", "DCT: lanes added into image rows (3 planes)", 8, "dct"),
    ("gather_wht_row", "WHT: image rows into lanes (3 planes)", 8, "wht"),
    ("put_wht_row", "WHT: lanes added into image rows (3 planes)", 8, "wht"),
]
# Per YC block (three planes): the transform pairs and the image rows; the
# shrink depends on the picture (most vectors of a smooth area need no
# quotient) and is listed alone.
COMPOSITES = [
    ("DCT block: rows in and out, 3 x (fdct + idct)",
     {"gather_row": 1, "put_row": 1, "fdct_row": 3, "fdct_column": 3, "idct_row": 3,
      "idct_column": 3}),
    ("WHT block: rows in and out, 3 x 2 transforms",
     {"gather_wht_row": 1, "put_wht_row": 1, "wht_column": 6, "wht_row": 6}),
]


def regions(asm):
    """{name: [instruction lines]} between the markers of the assembly."""
    out, name = {}, None
    for line in asm.splitlines():
        m = re.search(r"LLVM-MCA-(BEGIN|END) (\w+)", line)
        if m:
            name = m.group(2) if m.group(1) == "BEGIN" else None
            if name:
                out[name] = []
            continue
        s = line.strip()
        # GNU as comments start with "#" (with "/" also on Windows targets).
        if name and s and not s.startswith((".", "#", "/")) and not s.endswith(":"):
            out[name].append(s)
    return out


def cycles_per_iteration(instructions, triple, mcpu, keep, tag):
    text = "\n".join(instructions) + "\n"
    if keep:
        with open(os.path.join(keep, tag + ".s"), "w") as f:
            f.write(text)
    iterations = 200
    r = subprocess.run(["llvm-mca", "-mtriple=" + triple + "-unknown-linux-gnu",
                        "-mcpu=" + mcpu, "-iterations=%d" % iterations],
                       input=text, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("llvm-mca failed on %s: %s" % (tag, r.stderr.strip()[:500]))
    m = re.search(r"Total Cycles:\s+(\d+)", r.stdout)
    return int(m.group(1)) / iterations


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--mcpu", default="skylake", help="llvm-mca's processor model")
    ap.add_argument("--keep", help="also write each region's assembly into this folder")
    a = ap.parse_args()
    if not shutil.which("llvm-mca"):
        sys.exit("bench/mca.py: llvm-mca is missing (Debian's llvm)")
    if a.keep:
        os.makedirs(a.keep, exist_ok=True)

    per_block = {}  # (config, step) -> cycles per block (and plane)
    spills = {}  # config -> stores to the stack inside the regions
    with tempfile.TemporaryDirectory() as tmp:
        for cfg, (cmd, triple, dct_lanes, wht_lanes) in CONFIGS.items():
            out = os.path.join(tmp, "steps.s")
            subprocess.run(cmd + COMMON + ["-o", out], check=True)
            with open(out) as f:
                found = regions(f.read())
            spills[cfg] = 0
            for step, _, count, kind in STEPS:
                ins = found.get(step)
                if not ins:
                    sys.exit("bench/mca.py: no region %s in the %s assembly" % (step, cfg))
                if any(i.startswith("call") for i in ins):
                    sys.exit("bench/mca.py: region %s of %s calls out" % (step, cfg))
                sp = "%esp" if triple == "i686" else "%rsp"
                spills[cfg] += sum(1 for i in ins if re.search(r"^v?mov\w*\s+%[xy]mm\d+, .*\(" +
                                                                  re.escape(sp) + r"\)", i))
                tag = cfg.replace(" ", "_") + "_" + step
                cyc = cycles_per_iteration(ins, triple, a.mcpu, a.keep, tag)
                lanes = dct_lanes if kind == "dct" else wht_lanes
                per_block[cfg, step] = cyc * count / lanes

    rows = [(desc, {cfg: per_block[cfg, step] for cfg in CONFIGS}) for step, desc, _, _ in STEPS]
    for desc, weights in COMPOSITES:
        rows.append(("**" + desc + "**",
                     {cfg: sum(w * per_block[cfg, s] for s, w in weights.items())
                      for cfg in CONFIGS}))

    print("llvm-mca -mcpu=%s: cycles per 8x8 block (lower is faster) and throughput ratios"
          % a.mcpu)
    print()
    print("| loop | x86-64 AVX2 | i686 AVX2 | i686 AVX2 / x86-64 AVX2 | i686 SSE2 "
          "| i686 AVX2 / i686 SSE2 | x86-64 SSE2 | i686 SSE2 / x86-64 SSE2 |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for desc, c in rows:
        print("| %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %.2f |" % (
            desc, c["x86-64 AVX2"], c["i686 AVX2"], c["x86-64 AVX2"] / c["i686 AVX2"],
            c["i686 SSE2"], c["i686 SSE2"] / c["i686 AVX2"], c["x86-64 SSE2"],
            c["x86-64 SSE2"] / c["i686 SSE2"]))
    print()
    print("Vector stores to the stack (spills) in all the loops: " +
          ", ".join("%s %d" % (cfg, n) for cfg, n in spills.items()))


if __name__ == "__main__":
    main()
