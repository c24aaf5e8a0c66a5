#!/usr/bin/env python3
"""Accuracy of `ycfilter estimate` on clips cut from photographs.

Makes clips with build/bin/bd_photo_clip from the two calibration photos and
the three held-out ones, still and panning, with Gaussian noise of
sigma 2 3 5 7 10 14 20 28 40 and two Poisson-Gaussian settings, runs
`ycfilter estimate --json` on each and prints the true sigma, the estimate
per plane and the error in per cent, then a summary per image set. For
Poisson-Gaussian noise (variance A x + B, x the clean luma code) the true
figure is the one the estimate reports: the RMS over the picture,
sqrt(A mean(x) + B), with mean(x) over the clean clip's luma. Camera-like
noise (bd_photo_clip --camera: on every pixel's Y'CbCr before the chroma's
subsampling, the chroma's deviation a multiple of the luma's) has a
different figure per plane; its truth is the RMS of noisy minus clean,
plane by plane.

At the end it times `ycfilter estimate` against `ycfilter run Loamwick` (one
thread each, output to /dev/null) on the same clip and prints the ratio.

  bench/estimate_accuracy.py [--build DIR] [--frames N] [--quick]
                             [--images all|calibration|held-out] [--camera-only]
"""
import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = "/usr/share/libjxl-testdata"
# (name, path, scale, size, set)
IMAGES = [
    ("flower", f"{DATA}/jxl/flower/flower.png", 3, "640x360", "calibration"),
    ("hdr_room", f"{DATA}/jxl/hdr_room.png", 1, "640x360", "calibration"),
] + [
    (name.split("_")[1], f"{DATA}/external/wesaturate/500px/{name}_srgb8.png", 1, "480x270",
     "held-out")
    for name in ("cvo9xd_keong_macan", "tmshre_riaphotographs", "u76c0g_bliznaca")
]
SIGMAS = [2, 3, 5, 7, 10, 14, 20, 28, 40]
PG = ["0.5:2", "2:4"]
# Camera-like noise: (--sigma or --pg value, chroma gain).
CAMERA = [("pg", "0.5:4", 2.0), ("pg", "2:9", 2.0), ("sigma", "10", 3.0)]


def photo_size(path, scale):
    """Width and height of a PNG after --scale (from its IHDR chunk)."""
    with open(path, "rb") as f:
        head = f.read(24)
    w = int.from_bytes(head[16:20], "big")
    h = int.from_bytes(head[20:24], "big")
    return int(w / scale), int(h / scale)


def pan_for(path, scale, size, frames):
    """A pan that sweeps the photo's whole spare width and height."""
    w, h = photo_size(path, scale)
    cw, ch = (int(v) for v in size.split("x"))
    steps = max(1, frames - 1)
    # Rounded down, so that the last frame stays inside.
    return ",".join(f"{math.floor(free / steps * 1e4) / 1e4:.4f}" for free in (w - cw, h - ch))


def y4m_planes(path):
    """The (y, cb, cr) planes of each frame of an 8-bit 4:2:0 Y4M clip."""
    with open(path, "rb") as f:
        data = f.read()
    header, _, rest = data.partition(b"\n")
    tags = header.split()
    w = int(next(t for t in tags if t.startswith(b"W"))[1:])
    h = int(next(t for t in tags if t.startswith(b"H"))[1:])
    cw, ch = (w + 1) // 2, (h + 1) // 2
    pos = 0
    while pos < len(rest):
        pos = rest.index(b"\n", pos) + 1
        planes = []
        for size in (w * h, cw * ch, cw * ch):
            planes.append(rest[pos:pos + size])
            pos += size
        yield planes


def mean_luma(path):
    """Mean luma code of an 8-bit 4:2:0 Y4M clip."""
    total = count = 0
    for y, _, _ in y4m_planes(path):
        total += sum(y)
        count += len(y)
    return total / count


def plane_rms(clean, noisy):
    """RMS of noisy minus clean per plane (y, cb, cr) of two 8-bit 4:2:0 clips."""
    sums, counts = [0.0] * 3, [0] * 3
    for a, b in zip(y4m_planes(clean), y4m_planes(noisy)):
        for p in range(3):
            sums[p] += sum((x - y) ** 2 for x, y in zip(a[p], b[p]))
            counts[p] += len(a[p])
    return [(s / n) ** 0.5 for s, n in zip(sums, counts)]


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"estimate_accuracy: {' '.join(cmd)} failed:\n{r.stderr}")
    return r.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--frames", type=int, default=12)
    ap.add_argument("--quick", action="store_true", help="sigma 3, 10, 40 and one pg only")
    ap.add_argument("--images", choices=["all", "calibration", "held-out"], default="all")
    ap.add_argument("--camera-only", action="store_true", help="the camera-like noise only")
    args = ap.parse_args()
    photo_clip = os.path.join(args.build, "bin", "bd_photo_clip")
    ycfilter = os.path.join(args.build, "bin", "ycfilter")
    sigmas = [3, 10, 40] if args.quick else SIGMAS
    pgs = PG[:1] if args.quick else PG

    tmp = tempfile.mkdtemp(prefix="estimate_accuracy.", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    clean, noisy = os.path.join(tmp, "clean.y4m"), os.path.join(tmp, "noisy.y4m")
    errors = {}  # set -> list of |error| % over the planes
    print(f"{'image':10} {'motion':6} {'noise':14} {'true y':>6} {'true c':>6} {'y':>6}"
          f" {'cb':>6} {'cr':>6}"
          f" {'err y%':>7} {'cb%':>6} {'cr%':>6}")
    seed = 1
    for name, path, scale, size, group in IMAGES:
        if args.images != "all" and group != args.images:
            continue
        for motion in ("still", "pan"):
            pan = pan_for(path, scale, size, args.frames) if motion == "pan" else "0,0"
            noises = [] if args.camera_only else \
                [("sigma", s, None) for s in sigmas] + [("pg", p, None) for p in pgs]
            noises += CAMERA[:1] if args.quick else CAMERA
            for kind, value, gain in noises:
                seed += 1
                cmd = [photo_clip, path, "--size", size, "--frames", str(args.frames),
                       "--scale", str(scale), "--pan", pan, "--seed", str(seed),
                       "--clean", clean, "--noisy", noisy]
                cmd += ["--sigma", str(value)] if kind == "sigma" else ["--pg", value]
                if gain is not None:
                    cmd += ["--camera", "--chroma-gain", str(gain)]
                run(cmd)
                if gain is not None:
                    true = plane_rms(clean, noisy)
                    label = f"cam{'s' if kind == 'sigma' else 'pg'}={value}x{gain:g}"
                elif kind == "sigma":
                    true = [float(value)] * 3
                    label = f"s={value}"
                else:
                    a, b = (float(v) for v in value.split(":"))
                    true = [(a * mean_luma(clean) + b) ** 0.5] * 3
                    label = f"pg={value}"
                result = json.loads(run([ycfilter, "estimate", "-i", noisy, "--json"]))
                scene = result["scenes"][0]
                est = scene["sigma"]
                err = [100.0 * (e - t) / t for e, t in zip(est, true)]
                errors.setdefault(group, []).extend(abs(e) for e in err)
                if gain is not None:
                    errors.setdefault(group + " camera", []).extend(abs(e) for e in err)
                print(f"{name:10} {motion:6} {label:14} {true[0]:6.2f} {true[1]:6.2f}"
                      f" {est[0]:6.2f} {est[1]:6.2f} {est[2]:6.2f} {err[0]:+7.1f} {err[1]:+6.1f}"
                      f" {err[2]:+6.1f}", flush=True)
    print()
    for group, errs in errors.items():
        errs.sort()
        print(f"{group:12} planes {len(errs):4}  mean |err| {sum(errs) / len(errs):5.2f} %"
              f"  max |err| {errs[-1]:5.2f} %  within 10 %: {sum(e <= 10 for e in errs)}"
              f"  within 15 %: {sum(e <= 15 for e in errs)}")

    if args.camera_only:
        for f in (clean, noisy):
            os.remove(f)
        os.rmdir(tmp)
        return
    # Speed: estimate against a Loamwick run of the same clip.
    name, path, scale, size, _ = IMAGES[0]
    frames = 250
    run([photo_clip, path, "--size", size, "--frames", str(frames), "--scale", str(scale),
         "--pan", pan_for(path, scale, size, frames), "--sigma", "10",
         "--clean", clean, "--noisy", noisy])
    def timed(cmd):
        best = None
        for _ in range(3):
            t = time.perf_counter()
            run(cmd)
            t = time.perf_counter() - t
            best = t if best is None else min(best, t)
        return best
    t_est = timed([ycfilter, "estimate", "-i", noisy, "--json"])
    t_run = timed([ycfilter, "run", "Loamwick", "-i", noisy, "-o", "/dev/null", "--threads", "1", "-q"])
    print(f"\n{frames} frames {size} ({name}, pan): estimate {t_est:.3f} s, "
          f"run Loamwick (1 thread) {t_run:.3f} s, ratio {t_est / t_run:.3f}")
    for f in (clean, noisy):
        os.remove(f)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
