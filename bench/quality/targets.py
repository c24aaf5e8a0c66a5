#!/usr/bin/python3
"""Picture quality on real footage, in one run: the noise estimate, `run
auto` against ffmpeg's fftdnoiz, and a chain in one process against the same
stages through a pipe.

    bench/quality/targets.py [--work DIR] [--calibration DIR/calibration.json]
                             [--sigmas 5,10,20]
                             [--skip estimate,auto,camera,grid,chain]

Tables:
 1. estimate: `ycfilter estimate` against the true Gaussian sigma (3 .. 40)
    on every clip of the calibration set and the held-out set, the worst
    error per set and sigma (luma, and over the three planes).
 2. auto: on every held-out clip at each --sigmas level (and, as
    "camera", on camera-like noise: signal-dependent, chroma as strong as
    or stronger than luma's, added before the chroma's subsampling),
    PSNR-Y, all-plane PSNR and the chroma planes' of `run auto` (native
    chroma, and --chroma full) against fftdnoiz and bm3d (basic estimate),
    each with its sigma chosen per clip for the best PSNR-Y and apart for
    the best all-plane PSNR (oracles no user has), and the speeds: frames
    per second of CPU time of the whole process (robust on a shared
    machine), 2 threads, best of 3 runs of the clip played four times over.
 3. grid: at every calibration sigma, `run auto` against the best setting
    of the calibration's search within its speed budget, per clip.
 4. chain: two passes of Loamwick (n_shift 16) on a 1280x720 clip, in one
    process against two processes joined by a YC48 pipe.
"""

import argparse
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlib  # noqa: E402


def table(rows, header):
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, header))
    print(line)
    print("-" * len(line))
    for r in rows:
        print("  ".join(("%*s" if isinstance(v, (int, float)) or str(v)[:1] in "+-0123456789"
                         else "%-*s") % (w, v) for w, v in zip(widths, r)))
    print()


def estimate(tools, work, sigmas):
    print("1. Noise estimate against the true sigma (error in per cent)\n")
    rows = []
    for name, photos, bound in (("calibration", qlib.CALIBRATION, 10),
                                ("held-out", qlib.HELD_OUT, 15)):
        for sigma in sigmas:
            worst_y = worst_all = 0.0
            for clip in qlib.clips(photos, sigma, work, tools):
                out, _ = qlib.run([tools.ycfilter, "estimate", "-i", clip.noisy, "--json"])
                found = json.loads(out)["scenes"][0]["sigma"]
                errors = [100.0 * (s / sigma - 1) for s in found]
                worst_y = max(worst_y, abs(errors[0]), key=abs)
                worst_all = max([worst_all] + [abs(e) for e in errors])
            rows.append((name, sigma, "%.1f" % worst_y, "%.1f" % worst_all,
                         "yes" if worst_all <= bound else "NO (bound %d %%)" % bound))
    table(rows, ("set", "sigma", "worst |err| y %", "worst |err| y,cb,cr %", "within"))


def looped(tools, clip, work, times=4):
    """The noisy clip played `times` times over, for timing whole processes."""
    path = os.path.join(work, clip.name + "-x%d.y4m" % times)
    if not os.path.exists(path):
        qlib.run([tools.ffmpeg, "-nostdin", "-v", "error", "-y", "-stream_loop", str(times - 1),
                  "-i", clip.noisy, "-f", "yuv4mpegpipe", "-strict", "-1", path])
    return path, times * qlib.FRAMES


def wall_fps(cmd, frames, repeat=3):
    best = min(qlib.run(cmd)[1] for _ in range(repeat))
    return frames / best


def cpu_fps(cmd, frames, repeat=3):
    """Frames per second of CPU time (user + system, all threads), the best
    of `repeat` runs: on a machine shared with other work the wall clock
    says more about the others than about the command."""
    return frames / qlib.time_command(cmd, repeat)


def anchors_of_clip(tools, work, clip):
    out = os.path.join(work, "auto-%s.y4m" % clip.name)
    ours, full = {}, {}
    for mode, r in (("native", ours), ("full", full)):
        qlib.run([tools.ycfilter, "run", "auto", "-i", clip.noisy, "-o", out, "-q", "--threads",
                  "2", "--chroma", mode])
        r.update(qlib.psnr(tools, out, clip.clean))
    os.remove(out)
    fft = qlib.fftdnoiz_oracles(tools, clip, work)
    bm3d = qlib.bm3d_oracle(tools, clip, work)
    long_clip, frames = looped(tools, clip, work)
    fps = {
        "auto": cpu_fps([tools.ycfilter, "run", "auto", "-i", long_clip, "-o", "/dev/null", "-q",
                         "--threads", "2", "--output-format", "y4m"], frames),
        "fft": cpu_fps([tools.ffmpeg, "-nostdin", "-v", "error", "-threads", "2", "-i",
                        long_clip, "-vf", "fftdnoiz=sigma=%g" % fft["y"][0], "-f", "null", "-"],
                       frames),
    }
    return clip, ours, full, fft, bm3d, fps


def auto_vs_anchors(tools, work, noises, photos=qlib.HELD_OUT, jobs=3):
    print("2. run auto against fftdnoiz and bm3d, each with its sigma chosen per clip for the "
          "best PSNR-Y and, apart, for the best all-plane PSNR (oracles no user has), held-out "
          "clips; PSNR per plane of run auto (native chroma, the default) and of --chroma full "
          "(whole YC frames, as before); speed in frames per second of CPU time, 2 threads\n")
    rows, planes = [], []
    clips = [c for noise in noises for c in qlib.clips(photos, noise, work, tools)]
    with ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda c: anchors_of_clip(tools, work, c), clips))
    for clip, ours, full, fft, bm3d, fps in results:
        best_y = max(fft["y"][1]["y"], bm3d["y"][1]["y"])
        best_all = max(fft["all"][1]["all"], bm3d["all"][1]["all"])
        missing = [what for what, bad in (("Y", ours["y"] < best_y),
                                          ("all", ours["all"] < best_all),
                                          ("fps", fps["auto"] < fps["fft"])) if bad]
        rows.append((clip.name, "%.2f" % ours["y"], "%.2f" % fft["y"][1]["y"],
                     "%.2f" % bm3d["y"][1]["y"], "%+.2f" % (ours["y"] - best_y),
                     "%.2f" % ours["all"], "%.2f" % fft["all"][1]["all"],
                     "%.2f" % bm3d["all"][1]["all"], "%+.2f" % (ours["all"] - best_all),
                     "%.2f" % full["all"], "%.0f" % fps["auto"], "%.0f" % fps["fft"],
                     "%g/%g" % (fft["y"][0], bm3d["y"][0]),
                     "yes" if not missing else "NO: " + ",".join(missing)))
        for plane in ("cb", "cr"):
            planes.append((clip.name, plane, "%.2f" % ours[plane], "%.2f" % full[plane],
                           "%.2f" % fft["all"][1][plane], "%.2f" % bm3d["all"][1][plane],
                           "%+.2f" % (ours[plane] - max(fft["all"][1][plane],
                                                        bm3d["all"][1][plane]))))
    table(rows, ("clip", "auto Y", "fft Y", "bm3d Y", "dY", "auto all", "fft all", "bm3d all",
                 "dall", "full all", "auto fps", "fft fps", "fft/bm3d sigma Y", "met"))
    print("Chroma planes: run auto (native, full) against the anchors at their best all-plane "
          "sigma\n")
    table(planes, ("clip", "plane", "native", "full", "fft", "bm3d", "d best"))


def auto_vs_grid(tools, work, report):
    print("3. run auto against the best setting of the calibration's search (within its speed "
          "budget), per calibration clip\n")
    rows = []
    for r in report["results"]:
        sigma = r["sigma"]
        noise = int(sigma) if float(sigma).is_integer() else sigma
        best = r["best"]
        for i, clip in enumerate(qlib.Clip(p, r["motion"], noise, work, tools)
                                 for p in qlib.CALIBRATION):
            out = os.path.join(work, "grid-out.y4m")
            qlib.run([tools.ycfilter, "run", "auto", "-i", clip.noisy, "-o", out, "-q"])
            ours = qlib.psnr(tools, out, clip.clean)["y"]
            theirs = best["per_clip"][i]["y"]
            rows.append((clip.name, "%.2f" % ours, "%.2f" % theirs, "%+.2f" % (ours - theirs),
                         "yes" if ours >= theirs - 0.3 else "NO"))
    table(rows, ("clip", "auto Y", "grid best Y", "d", "within 0.3 dB"))


def chain_vs_pipe(tools, work):
    print("4. A chain of two stages in one process against the same stages through a pipe\n")
    clean = os.path.join(work, "chain-clean.y4m")
    noisy = os.path.join(work, "chain-noisy.y4m")
    if not os.path.exists(noisy):
        qlib.run([tools.photo_clip, os.path.join(qlib.TESTDATA, qlib.PHOTOS["flower"][0]),
                  "--size", "1280x720", "--frames", "24", "--scale", "1.5", "--pan", "2,1",
                  "--sigma", "20", "--clean", clean, "--noisy", noisy])
    sets = ["--set", "n_shift=16"] + [a for k in range(1, 15)
                                      for a in ("--set", "matrixL%d=500" % k)]
    one = [tools.ycfilter, "run", "Loamwick,Loamwick", "-i", noisy, "-o", "/dev/null", "-q",
           "--threads", "2", "--output-format", "y4m"] + sets
    stage = [tools.ycfilter, "run", "Loamwick", "-q", "--threads", "2"] + sets
    pipe = ["sh", "-c", " ".join(stage + ["-i", noisy, "-o", "-", "--output-format", "yc48"]) +
            " | " + " ".join(stage + ["-i", "-", "--format", "yc48", "--size", "1280x720",
                                      "-o", "/dev/null", "--output-format", "y4m"])]
    t_one = min(qlib.run(one)[1] for _ in range(3))
    t_pipe = min(qlib.run(pipe)[1] for _ in range(3))
    table([("Loamwick,Loamwick 1280x720, 24 frames", "%.2f" % t_one, "%.2f" % t_pipe,
            "%.2fx" % (t_pipe / t_one), "yes" if t_pipe / t_one >= 1.3 else "NO")],
          ("two stages", "one process s", "pipe s", "speed-up", "at least 1.3x"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", default="/dev/shm/bd-calibration")
    ap.add_argument("--calibration", help="calibration.json (default: WORK/calibration.json)")
    ap.add_argument("--sigmas", default="5,10,20")
    ap.add_argument("--skip", default="")
    ap.add_argument("--photos", default=",".join(qlib.HELD_OUT),
                    help="the held-out photographs of tables 2 (default all)")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    tools = qlib.Tools()
    skip = set(args.skip.split(","))
    if "estimate" not in skip:
        estimate(tools, args.work, [3, 5, 7, 10, 14, 20, 28, 40])
    if "auto" not in skip:
        auto_vs_anchors(tools, args.work, [int(s) for s in args.sigmas.split(",")],
                        args.photos.split(","))
    if "camera" not in skip:
        auto_vs_anchors(tools, args.work, qlib.CAMERA, args.photos.split(","))
    if "grid" not in skip:
        path = args.calibration or os.path.join(args.work, "calibration.json")
        if os.path.exists(path):
            auto_vs_grid(tools, args.work, json.load(open(path)))
        else:
            print("3. skipped: no %s (run bench/quality/calibrate.py)\n" % path)
    if "chain" not in skip:
        chain_vs_pipe(tools, args.work)


if __name__ == "__main__":
    main()
