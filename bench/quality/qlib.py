"""Shared pieces of the picture-quality benchmarks: the clip sets made from
photographs, runs of ycfilter and of ffmpeg's denoisers, and PSNR.

Every clip is 12 frames of 480x272, 4:2:0 8-bit, made by bd_photo_clip from
a photograph of Debian's libjxl-testdata: a slow pan and a still tripod shot
of each picture. The calibration set (flower, hdr_room) is what the
calibration tunes on; the held-out set (three other photographs) is never
tuned on, only measured.
"""

import json
import os
import shlex
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTDATA = "/usr/share/libjxl-testdata"
SIZE = "480x272"
FRAMES = 12

# name: (photograph, reduction before cropping, pan in pixels per frame)
PHOTOS = {
    "flower": ("jxl/flower/flower.png", 3.0, (2.5, 1.0)),
    "room": ("jxl/hdr_room.png", 1.0, (-2.0, 0.75)),
    "macan": ("external/wesaturate/500px/cvo9xd_keong_macan_srgb8.png", 1.0, (1.0, 2.5)),
    "ria": ("external/wesaturate/500px/tmshre_riaphotographs_srgb8.png", 1.0, (-1.0, 2.0)),
    "bliznaca": ("external/wesaturate/500px/u76c0g_bliznaca_srgb8.png", 1.0, (0.75, -2.5)),
}
CALIBRATION = ["flower", "room"]
HELD_OUT = ["macan", "ria", "bliznaca"]
MOTIONS = ["pan", "still"]

GAUSSIAN_SIGMAS = [2, 3, 5, 7, 10, 14, 20, 28, 40]
# Signal-dependent noise, variance A x + B for clean luma code x: at mid grey
# (x = 128) about sigma 8 and 16.
POISSON_GAUSSIAN = [(0.5, 4.0), (2.0, 9.0)]


class Camera:
    """Noise as a camera makes it: on every pixel's Y'CbCr before the chroma
    is subsampled (bd_photo_clip --camera), Gaussian sigma or
    Poisson-Gaussian (A, B), the chroma's deviation `gain` times the luma's.
    The chroma planes then carry about gain / 2 times the luma's noise."""

    def __init__(self, noise, gain):
        self.noise, self.gain = noise, gain

    def __repr__(self):
        return "Camera(%r, %g)" % (self.noise, self.gain)


# Camera-like clips: signal-dependent noise with chroma as strong as the
# luma's in the planes, and Gaussian noise with chroma 1.5 times the luma's.
CAMERA = [Camera((0.5, 4.0), 2.0), Camera((2.0, 9.0), 2.0), Camera(10, 3.0)]


def noise_name(noise):
    """'s10' for Gaussian sigma 10, 'pg0.5_4' for Poisson-Gaussian (A, B),
    'cam-pg2_9-c2' for camera noise with chroma gain 2."""
    if isinstance(noise, Camera):
        return "cam-%s-c%g" % (noise_name(noise.noise), noise.gain)
    if isinstance(noise, tuple):
        return "pg%g_%g" % noise
    return "s%g" % noise


def nominal_sigma(noise, plane=0):
    """The deviation of a noise setting at mid grey, in 8-bit levels of the
    plane (0 luma, 1 or 2 chroma)."""
    if isinstance(noise, Camera):
        return nominal_sigma(noise.noise) * (noise.gain / 2 if plane else 1.0)
    if isinstance(noise, tuple):
        return (noise[0] * 128 + noise[1]) ** 0.5
    return float(noise)


class Tools:
    def __init__(self, build=None):
        # BD_BUILD: another build folder (e.g. a copy that a rebuild of
        # build/ cannot replace while a long calibration runs).
        build = build or os.environ.get("BD_BUILD") or os.path.join(ROOT, "build")
        self.ycfilter = os.path.join(build, "bin", "ycfilter")
        self.photo_clip = os.path.join(build, "bin", "bd_photo_clip")
        for tool in (self.ycfilter, self.photo_clip):
            if not os.access(tool, os.X_OK):
                raise SystemExit("%s is not built (scripts/build.sh native)" % tool)
        self.ffmpeg = "ffmpeg"


def run(cmd, **kw):
    """Runs a command (list), returns (stdout, seconds); raises on failure."""
    start = time.perf_counter()
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    seconds = time.perf_counter() - start
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(map(shlex.quote, cmd)), p.returncode,
                                                   p.stderr.decode(errors="replace")[-500:]))
    return p.stdout.decode(errors="replace"), seconds


class Clip:
    """One clean clip and one noisy version of it."""

    def __init__(self, photo, motion, noise, work, tools, seed=1):
        self.photo, self.motion, self.noise = photo, motion, noise
        self.name = "%s-%s-%s" % (photo, motion, noise_name(noise))
        self.clean = os.path.join(work, "%s-%s-clean.y4m" % (photo, motion))
        self.noisy = os.path.join(work, self.name + ".y4m")
        if not (os.path.exists(self.clean) and os.path.exists(self.noisy)):
            image, scale, pan = PHOTOS[photo]
            dx, dy = pan if motion == "pan" else (0, 0)
            cmd = [tools.photo_clip, os.path.join(TESTDATA, image), "--size", SIZE, "--frames",
                   str(FRAMES), "--scale", str(scale), "--pan", "%g,%g" % (dx, dy), "--seed",
                   str(seed), "--clean", self.clean, "--noisy", self.noisy]
            if isinstance(noise, Camera):
                cmd += ["--camera", "--chroma-gain", "%g" % noise.gain]
                noise = noise.noise
            if isinstance(noise, tuple):
                cmd += ["--pg", "%g:%g" % noise]
            else:
                cmd += ["--sigma", str(noise)]
            run(cmd)


def clips(photos, noise, work, tools):
    return [Clip(p, m, noise, work, tools) for p in photos for m in MOTIONS]


def psnr(tools, output, clean):
    """PSNR of y, cb, cr and over all samples ("all")."""
    out, _ = run([tools.ycfilter, "compare", "-i", output, "-r", clean, "--json"])
    r = json.loads(out)["psnr"]
    return {k: r[k] for k in ("y", "cb", "cr", "all")}


class Setting:
    """A chain and its explicit track values: [(plugin, {track: value})]."""

    def __init__(self, stages):
        self.stages = [(p, dict(t)) for p, t in stages]

    def key(self):
        return json.dumps(self.stages, sort_keys=True)

    def args(self):
        chain = ",".join(p for p, _ in self.stages)
        args = [chain]
        for k, (_, tracks) in enumerate(self.stages, 1):
            for name, value in tracks.items():
                args += ["--set", "%d:%s=%d" % (k, name, value)]
        return args

    def describe(self):
        parts = []
        for p, t in self.stages:
            levels = [t.get("matrixL%d" % k) for k in range(1, 15)]
            text = p + " n_shift=%d" % t.get("n_shift", 0)
            if levels[0] is not None:
                text += " L%d..%d" % (levels[0], levels[-1])
            else:
                text += " " + " ".join("%s=%d" % kv for kv in t.items() if kv[0] != "n_shift")
            parts.append(text)
        return " + ".join(parts)


def filter_clip(tools, setting, clip, out, threads=1):
    """Runs the setting over the clip; returns its PSNR against the clean clip."""
    run([tools.ycfilter, "run"] + setting.args() +
        ["-i", clip.noisy, "-o", out, "-q", "--threads", str(threads)])
    return psnr(tools, out, clip.clean)


def evaluate(tools, setting, clip_list, work, jobs=2):
    """Mean PSNR (y, all) of a setting over clips, and the per-clip figures."""
    def one(i_clip):
        i, clip = i_clip
        out = os.path.join(work, "eval-%d-%d.y4m" % (os.getpid(), i))
        try:
            return filter_clip(tools, setting, clip, out)
        finally:
            if os.path.exists(out):
                os.remove(out)
    with ThreadPoolExecutor(jobs) as pool:
        per_clip = list(pool.map(one, enumerate(clip_list)))
    mean = {k: sum(r[k] for r in per_clip) / len(per_clip) for k in ("y", "all")}
    return mean, per_clip


def fftdnoiz(tools, clip, sigma, out):
    run([tools.ffmpeg, "-nostdin", "-v", "error", "-y", "-i", clip.noisy, "-vf",
         "fftdnoiz=sigma=%g" % sigma, "-f", "yuv4mpegpipe", "-strict", "-1", out])
    return psnr(tools, out, clip.clean)


def fftdnoiz_oracle(tools, clip, work):
    """fftdnoiz with its sigma (0..30) chosen for the best PSNR-Y of this clip:
    a coarse scan, then a finer one around the best."""
    out = os.path.join(work, "fft-%d.y4m" % os.getpid())
    tried = {}

    def at(s):
        s = round(min(max(s, 0.5), 30.0), 2)
        if s not in tried:
            tried[s] = fftdnoiz(tools, clip, s, out)
        return tried[s]
    for s in (1, 2, 4, 7, 11, 16, 22, 30):
        at(s)
    best = max(tried, key=lambda s: tried[s]["y"])
    for step in (2.0, 1.0, 0.5):
        for s in (best - step, best + step):
            at(s)
        best = max(tried, key=lambda s: tried[s]["y"])
    if os.path.exists(out):
        os.remove(out)
    return best, tried[best]


def bm3d(tools, clip, sigma, out):
    run([tools.ffmpeg, "-nostdin", "-v", "error", "-y", "-threads", "2", "-i", clip.noisy, "-vf",
         "bm3d=sigma=%g:estim=basic" % sigma, "-f", "yuv4mpegpipe", "-strict", "-1", out])
    return psnr(tools, out, clip.clean)


def oracle(denoise, tools, clip, work, start, steps, name):
    """A denoiser's sigma chosen for this clip (an oracle no user has), twice:
    for the best PSNR-Y and for the best all-plane PSNR. `start` are the
    sigmas of the coarse scan; then one step either side of the best, for
    each of `steps`.
    Returns {"y": (sigma, psnr), "all": (sigma, psnr)}."""
    out = os.path.join(work, "%s-%s-%d.y4m" % (name, clip.name, os.getpid()))
    tried = {}

    def at(s):
        s = round(max(s, 0.5), 2)
        if s not in tried:
            tried[s] = denoise(tools, clip, s, out)
        return tried[s]
    for s in start:
        at(s)
    best = {}
    for key in ("y", "all"):
        b = max(tried, key=lambda s: tried[s][key])
        for step in steps:
            for s in (b - step, b + step):
                at(s)
            b = max(tried, key=lambda s: tried[s][key])
        best[key] = (b, tried[b])
    if os.path.exists(out):
        os.remove(out)
    return best


def bm3d_oracle(tools, clip, work):
    """ffmpeg's bm3d (basic estimate), its sigma a few multiples of the
    clip's noise, chosen per clip for the best PSNR-Y and all-plane PSNR."""
    s = nominal_sigma(clip.noise)
    return oracle(bm3d, tools, clip, work, [s, 2 * s, 3 * s], [s / 2], "bm3d")


def fftdnoiz_oracles(tools, clip, work):
    """fftdnoiz, as bm3d_oracle."""
    return oracle(fftdnoiz, tools, clip, work, [1, 2, 4, 7, 11, 16, 22, 30], [2.0, 1.0, 0.5],
                  "fft")


def time_command(cmd, repeat=3):
    """The fastest of `repeat` runs of a command, in seconds of CPU time."""
    times = []
    for _ in range(repeat):
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), p.stderr.read().decode()[-300:]))
        times.append(usage.ru_utime + usage.ru_stime)
    return min(times)
