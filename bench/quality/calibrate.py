#!/usr/bin/python3
"""Calibration of `ycfilter run auto`: searches plug-in chains and their
tracks on the calibration clips at every noise level, records the
quality/speed frontier, and writes the table `auto` chooses from.

    bench/quality/calibrate.py [--work DIR] [--sigmas 5,10] [--write-table]
    bench/quality/calibrate.py --table-from DIR/calibration.json
    bench/quality/calibrate.py --chroma --table-from bench/quality/calibration.json

For each Gaussian sigma and each kind of shot (a slow pan, a still tripod
shot; two clips of each, from the two calibration photographs) it runs a
coordinate search over each family of chains (one smoother; two passes of a
smoother; a temporal reducer before a smoother), from a start scaled to the
noise, maximising the mean PSNR-Y. Every setting tried is kept with its PSNR
and its predicted cost, from a speed model measured at the start (seconds
per frame of each plug-in as a function of n_shift, through the whole
process with 2 threads, and the same for ffmpeg's fftdnoiz).

The choice per (sigma, shot): the cheapest setting within --tolerance dB of
the best PSNR-Y found, among those at least --speed-margin times as fast as
fftdnoiz. Results go to DIR/calibration.json (every point, the frontier, the
choices); with --write-table also to analysis/auto_table.cpp.

--chroma searches the rows of the chroma path (`run --chroma native`) on the
chroma planes themselves, a few chains per noise level (see chroma_search),
and adds them to the report.
"""

import argparse
import datetime
import json
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qlib  # noqa: E402

N_SHIFTS = [1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64]
# From this noise on, the families of heavy noise are searched too.
HEAVY = 10
SMOOTHERS = ["Loamwick", "Nettlecombe", "Nettlecombe_light"]
TEMPORAL = ["Brackmoor", "Gorsevale"]


def levels(lo, hi):
    """matrixL1..L14 on a straight line from lo to hi."""
    return {"matrixL%d" % k: int(round(lo + (hi - lo) * (k - 1) / 13)) for k in range(1, 15)}


# A family is a list of stage kinds; each kind has parameters with a domain
# and a step. A parameter vector maps to a Setting.
class Smoother:
    def __init__(self, plugin):
        self.plugin = plugin
        self.params = [("n", "index", N_SHIFTS), ("lo", "int", (0, 500)), ("hi", "int", (0, 500))]

    def start(self, sigma, second=False):
        # Thresholds act on the square of coefficients; the working range of
        # Loamwick is about 8-bit levels, the others' about twice that (luma).
        k = {"Loamwick": 3.5, "Nettlecombe": 14.0, "Nettlecombe_light": 4.0}[self.plugin]
        t = min(500, k * sigma * sigma) * (0.3 if second else 1.0)
        return {"n": 8, "lo": int(t), "hi": int(t)}

    def steps(self):
        return {"n": 1, "lo": 64, "hi": 64}

    def tracks(self, p):
        t = {"n_shift": p["n"]}
        t.update(levels(p["lo"], p["hi"]))
        return t


class Temporal:
    def __init__(self, plugin):
        self.plugin = plugin
        self.params = [("n", "int", (0, 8)), ("str1", "int", (1, 50)), ("ls2", "int", (1, 50)),
                       ("cs2", "int", (1, 50)), ("threshold", "int", (0, 200)),
                       ("step_back", "int", (0, 5))]

    def start(self, sigma, second=False):
        return {"n": 2, "str1": 30, "ls2": 20, "cs2": 40, "threshold": 100, "step_back": 1}

    def steps(self):
        return {"n": 2, "str1": 12, "ls2": 12, "cs2": 12, "threshold": 48, "step_back": 1}

    def tracks(self, p):
        return {"n_shift": p["n"], "luma_str1": p["str1"], "chroma_str1": p["str1"],
                "luma_str2": p["ls2"], "chroma_str2": p["cs2"], "threshold": p["threshold"],
                "step_back": p["step_back"]}


FAMILIES = {
    "L": [Smoother("Loamwick")],
    "N": [Smoother("Nettlecombe")],
    "NL": [Smoother("Nettlecombe_light")],
    "LL": [Smoother("Loamwick"), Smoother("Loamwick")],
    "NN": [Smoother("Nettlecombe"), Smoother("Nettlecombe")],
    "BL": [Temporal("Brackmoor"), Smoother("Loamwick")],
    "GL": [Temporal("Gorsevale"), Smoother("Loamwick")],
    # Heavy noise: the thresholds stop at 500, so more passes, or a pass of
    # Nettlecombe_light, whose grids filter each other's output.
    "LLL": [Smoother("Loamwick"), Smoother("Loamwick"), Smoother("Loamwick")],
    "XL": [Smoother("Nettlecombe_light"), Smoother("Loamwick")],
    "LX": [Smoother("Loamwick"), Smoother("Nettlecombe_light")],
    # One temporal reducer alone, for `--preset auto` on it.
    "B": [Temporal("Brackmoor")],
    "G": [Temporal("Gorsevale")],
}


def wanted(name, motion, sigma):
    """Which families are searched for a kind of shot at a noise level. The
    temporal reducers are searched on both; the smoothers on the pan only
    (their optimum is then measured on the still shot). Two passes only pay
    from moderate noise on, the heavy families only from HEAVY on."""
    temporal = any(isinstance(k, Temporal) for k in FAMILIES[name])
    if motion == "still" and not temporal:
        return False
    if name in ("LL", "NN") and sigma < 7:
        return False
    if name in ("LLL", "XL", "LX") and sigma < HEAVY:
        return False
    return True


class SpeedModel:
    """CPU seconds per frame of the whole process with 2 threads, by plug-in
    and n_shift (linear in n_shift), plus the process's own cost; and the same
    for fftdnoiz. CPU time, not wall time: on a shared machine it moves far
    less with what the neighbours do, and both sides use both cores."""

    def __init__(self, tools, work):
        clip = qlib.Clip("flower", "pan", 10, work, tools)
        # A longer clip of the same frames, so start-up weighs little.
        self.clip = os.path.join(work, "speed.y4m")
        if not os.path.exists(self.clip):
            qlib.run([tools.ffmpeg, "-nostdin", "-v", "error", "-y", "-stream_loop", "3", "-i",
                      clip.noisy, "-f", "yuv4mpegpipe", "-strict", "-1", self.clip])
        self.frames = 4 * qlib.FRAMES
        out = os.path.join(work, "speed-out.y4m")

        def per_frame(cmd):
            return qlib.time_command(cmd, repeat=3) / self.frames
        base = [tools.ycfilter, "run", "-i", self.clip, "-o", out, "-q", "--threads", "2"]
        self.plugin = {}
        for p in SMOOTHERS + TEMPORAL:
            extra = ["--set", "threshold=0"] if p in TEMPORAL else []
            lo = per_frame(base[:2] + [p, "--set", "n_shift=1"] + extra + base[2:])
            hi = per_frame(base[:2] + [p, "--set", "n_shift=64"] + extra + base[2:])
            self.plugin[p] = (lo - (hi - lo) / 63, (hi - lo) / 63)
        # The process and conversion alone: a chain of one cheap stage twice
        # against once tells a stage's share apart from the rest.
        one = per_frame(base[:2] + ["Nettlecombe_light", "--set", "n_shift=1"] + base[2:])
        two = per_frame(base[:2] + ["Nettlecombe_light,Nettlecombe_light", "--set",
                                    "n_shift=1"] + base[2:])
        self.stage = two - one
        self.process = one - self.stage
        self.fft = qlib.time_command([tools.ffmpeg, "-nostdin", "-v", "error", "-threads", "2",
                                      "-i", self.clip, "-vf", "fftdnoiz=sigma=10", "-f", "null",
                                      "-"], repeat=3) / self.frames
        os.remove(out)

    def cost(self, setting):
        total = self.process
        for plugin, tracks in setting.stages:
            a, b = self.plugin[plugin]
            n = tracks.get("n_shift", 0)
            # a temporal stage's first frame of a scene is only copied
            total += self.stage + max(0.0, a - self.stage) + b * n
        return total

    def to_json(self):
        return {"process": self.process, "stage": self.stage, "plugin": self.plugin,
                "fftdnoiz": self.fft, "frames": self.frames}


class Search:
    def __init__(self, tools, work, clip_list, cache, model, budget):
        self.tools, self.work, self.clips, self.cache = tools, work, clip_list, cache
        self.names = [c.name for c in clip_list]
        self.model, self.budget = model, budget

    def value(self, setting):
        key = setting.key() + "|" + ",".join(self.names)
        if key not in self.cache:
            mean, per_clip = qlib.evaluate(self.tools, setting, self.clips, self.work)
            self.cache[key] = {"setting": setting.stages, "clips": self.names, "mean": mean,
                               "per_clip": per_clip}
        return self.cache[key]["mean"]["y"]

    def family(self, kinds, starts):
        """Coordinate search over the parameters of every stage, among the
        settings the speed budget allows."""
        x = [dict(s) for s in starts]

        def setting(x):
            return qlib.Setting([(k.plugin, k.tracks(p)) for k, p in zip(kinds, x)])

        def affordable(x):
            return self.model.cost(setting(x)) <= self.budget
        # A start beyond the budget gives up grids until it fits.
        for i, kind in enumerate(kinds):
            while not affordable(x) and x[i]["n"] > 1:
                x[i]["n"] = N_SHIFTS[N_SHIFTS.index(x[i]["n"]) - 1] if isinstance(
                    kind, Smoother) else x[i]["n"] - 1
        if not affordable(x):
            return None
        fx = self.value(setting(x))
        for scale in (1.0, 0.5):
            improved = True
            while improved:
                improved = False
                for i, kind in enumerate(kinds):
                    for name, domain_kind, domain in kind.params:
                        step = kind.steps()[name]
                        step = max(1, int(round(step * scale))) if domain_kind != "index" else 1
                        if domain_kind == "index" and scale < 1.0:
                            continue
                        for direction in (1, -1):
                            y = [dict(p) for p in x]
                            if domain_kind == "index":
                                j = domain.index(y[i][name]) + direction
                                if not 0 <= j < len(domain):
                                    continue
                                y[i][name] = domain[j]
                            else:
                                lo, hi = domain
                                y[i][name] = min(hi, max(lo, y[i][name] + direction * step))
                            if y == x or not affordable(y):
                                continue
                            fy = self.value(setting(y))
                            if fy > fx + 0.005:
                                x, fx, improved = y, fy, True
                                break
        return setting(x), fx, x


# Among settings of about the same PSNR-Y, all-plane PSNR within this of the
# best of them counts as the same.
ALL_PLANES_TOLERANCE = 0.05


def choose(points, model, tolerance, margin):
    """Among the points at least `margin` times fftdnoiz's speed (or the
    fastest there is) and within `tolerance` of their best PSNR-Y, the
    cheapest of those about as good over all three planes as the best of
    them: the smoothers' level matrix is shared by the planes, so a chain
    that also smooths the colour planes (a temporal stage before) can win
    there at the same luma."""
    fast = [p for p in points if p["cost"] * margin <= model.fft] or \
        [min(points, key=lambda p: p["cost"])]
    best = max(p["mean"]["y"] for p in fast)
    near = [p for p in fast if p["mean"]["y"] >= best - tolerance]
    best_all = max(p["mean"]["all"] for p in near)
    good = [p for p in near if p["mean"]["all"] >= best_all - ALL_PLANES_TOLERANCE]
    return min(good, key=lambda p: (p["cost"], -p["mean"]["y"]))


class SavedSpeedModel:
    """The speed model of an earlier calibration, from its report."""

    def __init__(self, saved):
        self.process, self.stage, self.fft = saved["process"], saved["stage"], saved["fftdnoiz"]
        self.plugin = {k: tuple(v) for k, v in saved["plugin"].items()}
        self.frames = saved["frames"]

    cost = SpeedModel.cost
    to_json = SpeedModel.to_json


def rechoose(report, cache):
    """The choices of a report made again from its evaluations (after a change
    of the rule), without searching again."""
    model = SavedSpeedModel(report["speed"])
    budget = model.fft / report["speed_margin"]
    for r in report["results"]:
        tag = qlib.noise_name(r["sigma"])
        names = {"%s-%s-%s" % (photo, r["motion"], tag) for photo in qlib.CALIBRATION}
        points = []
        for entry in cache.values():
            if set(entry["clips"]) == names:
                setting = qlib.Setting(entry["setting"])
                points.append(dict(entry, cost=model.cost(setting), describe=setting.describe()))
        r["choice"] = choose(points, model, report["tolerance"], report["speed_margin"])
        r["best"] = max([p for p in points if p["cost"] <= budget] or points,
                        key=lambda p: p["mean"]["y"])
        print("sigma %-4g %-5s -> Y %.3f all %.3f, %.1f fps: %s" % (
            r["sigma"], r["motion"], r["choice"]["mean"]["y"], r["choice"]["mean"]["all"],
            1 / r["choice"]["cost"], r["choice"]["describe"]))
    return report


def frontier(points):
    """The points no other point beats in both PSNR-Y and cost."""
    out = []
    for p in sorted(points, key=lambda p: (p["cost"], -p["mean"]["y"])):
        if not out or p["mean"]["y"] > out[-1]["mean"]["y"]:
            out.append(p)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--work", default="/dev/shm/bd-calibration")
    ap.add_argument("--sigmas", default=",".join(str(s) for s in qlib.GAUSSIAN_SIGMAS))
    ap.add_argument("--families", default=",".join(FAMILIES),
                    help="the families to search (default all; LLL, XL and LX only from "
                    "sigma %g on)" % HEAVY)
    ap.add_argument("--tolerance", type=float, default=0.15)
    ap.add_argument("--speed-margin", type=float, default=1.1)
    ap.add_argument("--write-table", action="store_true")
    ap.add_argument("--table-from", metavar="REPORT",
                    help="only write analysis/auto_table.cpp from an earlier calibration.json")
    ap.add_argument("--rechoose", action="store_true",
                    help="with --table-from: make the choices again from the evaluations "
                    "beside the report (WORK/evaluations.json), and save the report")
    ap.add_argument("--chroma", action="store_true",
                    help="search the chroma path's rows only; with --table-from REPORT add them "
                    "to that report, save it and write the table")
    args = ap.parse_args()
    if args.chroma:
        os.makedirs(args.work, exist_ok=True)
        tools = qlib.Tools()
        cache_path = os.path.join(args.work, "chroma-evaluations.json")
        cache = json.load(open(cache_path)) if os.path.exists(cache_path) else {}
        path = args.table_from or os.path.join(args.work, "calibration.json")
        report = json.load(open(path)) if os.path.exists(path) else {"results": []}
        report["chroma"] = chroma_search(tools, args.work,
                                         [float(s) for s in args.sigmas.split(",")], cache,
                                         cache_path, report["results"])
        report.setdefault("date", datetime.date.today().isoformat())
        json.dump(report, open(path, "w"), indent=1)
        if args.write_table or args.table_from:
            write_table(report)
        return
    if args.table_from:
        report = json.load(open(args.table_from))
        if args.rechoose:
            cache_file = os.path.join(os.path.dirname(os.path.abspath(args.table_from)),
                                      "evaluations.json")
            report = rechoose(report, json.load(open(cache_file)))
            json.dump(report, open(args.table_from, "w"), indent=1)
        write_table(report)
        return

    os.makedirs(args.work, exist_ok=True)
    tools = qlib.Tools()
    cache_path = os.path.join(args.work, "evaluations.json")
    cache = json.load(open(cache_path)) if os.path.exists(cache_path) else {}
    model_path = os.path.join(args.work, "speed.json")
    print("speed model ...", flush=True)
    model = SpeedModel(tools, args.work)
    json.dump(model.to_json(), open(model_path, "w"), indent=1)
    print("  fftdnoiz %.2f ms/frame; process %.2f, stage %.2f ms; per plug-in (a + b n) ms:" %
          (1e3 * model.fft, 1e3 * model.process, 1e3 * model.stage))
    for p, (a, b) in model.plugin.items():
        print("    %-18s %.2f + %.3f n" % (p, 1e3 * a, 1e3 * b))

    results = []
    for sigma in [float(s) for s in args.sigmas.split(",")]:
        found_by_motion = {}
        for motion in qlib.MOTIONS:
            clip_list = [qlib.Clip(p, motion, int(sigma) if sigma.is_integer() else sigma,
                                   args.work, tools) for p in qlib.CALIBRATION]
            search = Search(tools, args.work, clip_list, cache, model,
                            model.fft / args.speed_margin)
            found = {}
            for name in args.families.split(","):
                if not wanted(name, motion, sigma):
                    continue
                kinds = FAMILIES[name]
                starts = [k.start(sigma) for k in kinds]
                # Two passes start from the one-pass optimum for the first and
                # a light second; a temporal stage from that optimum after it.
                pan = found_by_motion.get("pan", {})
                if name in ("LL", "NN") and name[0] in found:
                    starts = [dict(found[name[0]][2][0]), kinds[1].start(sigma, second=True)]
                if name in ("BL", "GL") and "L" in found:
                    starts[1] = dict(found["L"][2][0])
                if name in ("BL", "GL") and "L" in pan:
                    starts[1] = dict(pan["L"][2][0])
                if name in ("BL", "GL") and motion == "still" and name in pan:
                    starts = [dict(p) for p in pan[name][2]]
                if name == "LLL" and "LL" in found:
                    starts = [dict(p) for p in found["LL"][2]] + [kinds[2].start(sigma, True)]
                if name == "XL" and "NL" in found and "L" in found:
                    starts = [dict(found["NL"][2][0]), kinds[1].start(sigma, True)]
                if name == "LX" and "L" in found and "NL" in found:
                    starts = [dict(found["L"][2][0]), kinds[1].start(sigma, True)]
                result = search.family(kinds, starts)
                json.dump(cache, open(cache_path, "w"))
                if result is None:
                    print("sigma %-4g %-5s %-3s: nothing within the speed budget" %
                          (sigma, motion, name), flush=True)
                    continue
                found[name] = result
                s, fx, _ = found[name]
                print("sigma %-4g %-5s %-3s %.3f  %s" % (sigma, motion, name, fx, s.describe()),
                      flush=True)
            # The smoothers see one frame at a time, so their best tracks on
            # a pan are their best on a still shot of the same pictures: the
            # pan's optimum is only measured on the still clips, not searched.
            if motion == "still":
                for name, (setting, _, x) in pan.items():
                    if name in found or any(isinstance(k, Temporal) for k in FAMILIES[name]):
                        continue
                    found[name] = (setting, search.value(setting), x)
                json.dump(cache, open(cache_path, "w"))
            found_by_motion[motion] = found
            names = set(search.names)
            points = []
            for entry in cache.values():
                if set(entry["clips"]) == names and \
                        qlib.Setting(entry["setting"]).stages[0][0] != "none":
                    setting = qlib.Setting(entry["setting"])
                    points.append(dict(entry, cost=model.cost(setting),
                                       describe=setting.describe()))
            pick = choose(points, model, args.tolerance, args.speed_margin)
            fast = [p for p in points if p["cost"] <= search.budget]
            best = max(fast or points, key=lambda p: p["mean"]["y"])
            best_any = max(points, key=lambda p: p["mean"]["y"])
            # The best of each family within the budget, for `--preset auto`
            # on one plug-in and for the presets.
            families = {name: {"setting": r[0].stages, "y": r[1]} for name, r in found.items()}
            results.append({"sigma": sigma, "motion": motion, "choice": pick, "best": best,
                            "best_any_speed": best_any, "families": families,
                            "frontier": frontier(points)})
            print("  -> %.3f dB (best %.3f; at any speed %.3f), %.1f fps (fftdnoiz %.1f): %s" %
                  (pick["mean"]["y"], best["mean"]["y"], best_any["mean"]["y"], 1 / pick["cost"],
                   1 / model.fft, pick["describe"]), flush=True)

        # After every noise level, so that a long run stopped early still
        # leaves the levels it finished.
        report = {"date": datetime.date.today().isoformat(), "size": qlib.SIZE,
                  "frames": qlib.FRAMES, "speed": model.to_json(), "tolerance": args.tolerance,
                  "speed_margin": args.speed_margin, "results": results}
        json.dump(report, open(os.path.join(args.work, "calibration.json"), "w"), indent=1)
    if args.write_table:
        write_table(report)


# --- the chroma path ----------------------------------------------------------
#
# `run --chroma native` filters a subsampled clip's chroma planes at their own
# resolution with a chain of their own. Its rows ("auto-chroma") come from a
# small search on the chroma planes themselves: per noise level and kind of
# shot a handful of chains, judged by the mean PSNR of Cb and Cr over the
# calibration clips of that chroma noise (Gaussian noise on the planes, and
# camera-like noise whose chroma noise lies nearest that level). The chroma
# frame is a quarter of the picture, so every candidate is cheap beside the
# luma path and none is ruled out by speed.

def chroma_clips(sigma, motion, work, tools):
    """The calibration clips whose chroma noise is nearest `sigma`."""
    noise = int(sigma) if float(sigma).is_integer() else sigma
    clips = [qlib.Clip(p, motion, noise, work, tools) for p in qlib.CALIBRATION]
    levels = qlib.GAUSSIAN_SIGMAS
    for camera in qlib.CAMERA:
        c = qlib.nominal_sigma(camera, 1)
        if min(levels, key=lambda s: abs(math.log(c / s))) == sigma:
            clips += [qlib.Clip(p, motion, camera, work, tools) for p in qlib.CALIBRATION]
    return clips


def chroma_value(tools, setting, clips, work, cache):
    """Mean PSNR of Cb and Cr over the clips with `setting` as the chroma
    path's chain (the luma path the cheapest Loamwick, which does not touch
    the chroma)."""
    key = "chroma " + setting.key() + " " + " ".join(c.name for c in clips)
    if key in cache:
        return cache[key]
    chain = ",".join(p for p, _ in setting.stages)
    args = ["Loamwick", "--set", "luma:n_shift=1", "--chroma", "native", "--chroma-chain", chain]
    for k, (_, tracks) in enumerate(setting.stages, 1):
        for name, value in tracks.items():
            args += ["--set", "chroma:%d:%s=%d" % (k, name, value)]
    out = os.path.join(work, "chroma-%d.y4m" % os.getpid())
    total = 0.0
    for clip in clips:
        qlib.run([tools.ycfilter, "run"] + args + ["-i", clip.noisy, "-o", out, "-q",
                                                   "--threads", "2"])
        r = qlib.psnr(tools, out, clip.clean)
        total += (r["cb"] + r["cr"]) / 2
    os.remove(out)
    cache[key] = total / len(clips)
    return cache[key]


def chroma_search(tools, work, sigmas, cache, cache_path, luma_rows):
    def loamwick(n, lo, hi=None):
        hi = lo if hi is None else hi
        return ("Loamwick", dict({"n_shift": n}, **levels(min(500, lo), min(500, hi))))

    def temporal(sigma, s2):
        return ("Brackmoor", {"n_shift": 1, "luma_str1": 30, "chroma_str1": 30, "luma_str2": s2,
                              "chroma_str2": s2, "step_back": 1,
                              "threshold": int(min(200, max(1, round(10 * sigma))))})
    results = []
    for sigma in sigmas:
        for motion in qlib.MOTIONS:
            clips = chroma_clips(sigma, motion, work, tools)
            tried = []

            def value(stages):
                s = qlib.Setting(stages)
                v = chroma_value(tools, s, clips, work, cache)
                json.dump(cache, open(cache_path, "w"))
                tried.append((v, s))
                return v
            # The luma path's row for this noise is where the search starts
            # (run auto took it for the chroma before this search), as it is
            # and with its smoothers' levels 1.5 times as high.
            for r in luma_rows:
                if r["sigma"] == sigma and r["motion"] == motion:
                    stages = [(p, dict(tr)) for p, tr in r["choice"]["setting"]]
                    value(stages)
                    for p, tr in stages:
                        for k in tr:
                            if k.startswith("matrixL"):
                                tr[k] = min(500, int(round(tr[k] * 1.5)))
                    value(stages)
            t0 = 3.5 * sigma * sigma
            best_t = max((t0 * m for m in (0.5, 1, 2, 3)),
                         key=lambda t: value([loamwick(8, t)]))
            for n in (4, 12):
                value([loamwick(n, best_t)])
            value([loamwick(8, best_t * 0.7, best_t * 1.4)])
            for s2 in (30, 50):
                value([temporal(sigma, s2), loamwick(8, best_t)])
            if sigma >= 14:
                value([loamwick(8, 500), loamwick(8, best_t * 0.3)])
                value([("Nettlecombe_light", dict({"n_shift": 12}, **levels(300, 300))),
                       loamwick(8, best_t)])
            v, s = max(tried, key=lambda vs: vs[0])
            print("chroma sigma %-4g %-5s %.3f dB  %s  (%d clips)" %
                  (sigma, motion, v, s.describe(), len(clips)), flush=True)
            results.append({"sigma": sigma, "motion": motion,
                            "choice": {"setting": s.stages, "mean": {"c": v}}})
    return results


# The plug-in each one-stage family is the `--preset auto` row of.
ALONE = {"L": "Loamwick", "N": "Nettlecombe", "NL": "Nettlecombe_light", "B": "Brackmoor",
         "G": "Gorsevale"}


def write_table(report):
    def row(sigma, still, psnr_y, setting, family):
        stages = []
        for plugin, tracks in setting:
            items = ", ".join('{"%s", %d}' % kv for kv in tracks.items())
            stages.append('{"%s", {%s}}' % (plugin, items))
        return '    {%g, %s, %.2f, {%s}, "%s"},' % (sigma, "true" if still else "false", psnr_y,
                                                 ",\n      ".join(stages), family)
    rows = []
    for r in report["results"]:
        still = r["motion"] == "still"
        rows.append(row(r["sigma"], still, r["choice"]["mean"]["y"], r["choice"]["setting"],
                        "auto"))
        for name, plugin in ALONE.items():
            if name in r["families"]:
                f = r["families"][name]
                rows.append(row(r["sigma"], still, f["y"], f["setting"], plugin))
    for r in report.get("chroma", []):
        rows.append(row(r["sigma"], r["motion"] == "still", r["choice"]["mean"]["c"],
                        r["choice"]["setting"], "auto-chroma"))
    text = TABLE_TEMPLATE % {"date": report["date"], "rows": "\n".join(rows)}
    path = os.path.join(qlib.ROOT, "analysis", "auto_table.cpp")
    open(path, "w").write(text)
    print("wrote", path)


TABLE_TEMPLATE = """\
// The settings `ycfilter run auto` chooses from: for each noise level of the
// calibration (Gaussian sigma in 8-bit levels) and kind of shot, the chain
// and every track value that bench/quality/calibrate.py found (%(date)s): the
// cheapest setting within its tolerance of the best PSNR-Y it found, at
// least as fast as the peer denoiser ("auto"), the best tracks of each
// plug-in alone (its name), and the chroma path's chain of `run --chroma
// native` found on the chroma planes ("auto-chroma", its figure the mean
// PSNR of Cb and Cr). Written by that script; rerun it rather than editing
// the numbers.
#include "analysis/auto_settings.h"

namespace bd::analysis {

const std::vector<AutoRow>& auto_table() {
    static const std::vector<AutoRow> rows{
%(rows)s
    };
    return rows;
}

}  // namespace bd::analysis
"""


if __name__ == "__main__":
    main()
