#!/usr/bin/python3
"""Preview latency of `ycfilter tune`: from a track change to the new
frame's PNG in hand, as the page sees it (without its 80 ms debounce).

Makes a 1280x720 clip from a photograph (build/bin/bd_photo_clip, panning,
Gaussian noise of sigma 8), starts `ycfilter tune` on it and, for each
plug-in and n_shift, changes a track and times
  settings  POST /api/settings
  render    GET /api/preview (the chain over the warm-up frames and frame n)
  picture   GET /api/frame view=after (RGB conversion and PNG of the frame)
and their sum, and the time inside filter_proc; the median of --repeat changes (each one a real render: the
strength track alternates). Loamwick is spatial and filters frame n alone;
Brackmoor is temporal and filters its warm-up too (--warmup K frames).

With --chroma native the luma and the chroma planes go through paths of
their own (the track changes go to the luma path's stage).

  bench/tune_latency.py [--build DIR] [--repeat N] [--threads T] [--warmup K] [--chroma C]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tune"))
from tune_util import Tune  # noqa: E402

PHOTO = "/usr/share/libjxl-testdata/jxl/flower/flower.png"


def timed(fn):
    start = time.perf_counter()
    result = fn()
    return (time.perf_counter() - start) * 1000, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--warmup", type=int, default=8)
    ap.add_argument("--frame", type=int, default=10)
    ap.add_argument("--chroma", choices=("native", "full"), default="full")
    a = ap.parse_args()
    ycfilter = os.path.join(a.build, "bin", "ycfilter")
    work = tempfile.mkdtemp(prefix="tune-latency-", dir="/dev/shm" if os.path.isdir("/dev/shm")
                            else None)
    clip = os.path.join(work, "clip.y4m")
    subprocess.run([os.path.join(a.build, "bin", "bd_photo_clip"), PHOTO, "--size", "1280x720",
                    "--frames", str(a.frame + 4), "--pan", "2,1", "--sigma", "8", "--seed", "3",
                    "--clean", os.path.join(work, "clean.y4m"), "--noisy", clip], check=True, stdout=subprocess.DEVNULL)
    print(f"1280x720, frame {a.frame}, {os.cpu_count()} hardware threads, "
          f"threads {a.threads or 'all'}, chroma {a.chroma}, median of {a.repeat}; ms")
    print(f"{'plug-in':10} {'n_shift':>7} {'frames':>6} {'settings':>9} {'render':>7} "
          f"{'picture':>8} {'total':>6} {'in filter':>9}")
    for plugin, strength, values in (("Loamwick", "matrixL1", (1, 4, 16, 64)),
                                     ("Brackmoor", "luma_str2", (1, 4, 16))):
        args = ["-i", clip, plugin, "--warmup", str(a.warmup), "--chroma", a.chroma]
        if a.threads:
            args += ["--threads", str(a.threads)]
        tune = Tune(ycfilter, args, work)
        try:
            state = tune.json("GET", "/api/state")
            track = next(t for t in state["stages"][0]["tracks"] if t["name"] == strength)
            for n_shift in values:
                tune.json("POST", "/api/settings", {"stage": 0, "track": "n_shift", "value": n_shift})
                tune.json("GET", f"/api/preview?n={a.frame}")  # frames read into the cache
                rows = []
                for i in range(a.repeat):
                    value = track["default"] + (1 if i % 2 == 0 else 0)
                    t_set, s = timed(lambda: tune.json("POST", "/api/settings", {
                        "stage": 0, "track": strength, "value": value}))
                    t_render, p = timed(lambda: tune.json(
                        "GET", f"/api/preview?n={a.frame}&v={s['version']}"))
                    t_picture, (status, png) = timed(lambda: tune.request(
                        "GET", f"/api/frame?n={a.frame}&view=after&v={s['version']}"))
                    assert status == 200 and png.startswith(b"\x89PNG"), status
                    rows.append((t_set, t_render, t_picture, t_set + t_render + t_picture,
                                 p["filter_ms_per_frame"] * p["filtered"], p["filtered"]))
                med = [statistics.median(r[i] for r in rows) for i in range(5)]
                print(f"{plugin:10} {n_shift:>7} {rows[0][5]:>6} {med[0]:>9.1f} {med[1]:>7.1f} "
                      f"{med[2]:>8.1f} {med[3]:>6.1f} {med[4]:>9.1f}", flush=True)
        finally:
            tune.quit()
    subprocess.run(["rm", "-rf", work], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
