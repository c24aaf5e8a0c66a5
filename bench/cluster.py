#!/usr/bin/python3
"""A local cluster of single-threaded workers against one multi-threaded
ycfilter run on the same clip, and what each segment costs beyond its frames.

    bench/cluster.py [--size 640x360] [--frames 120] [--workers 2]
                     [--segments 15,30,60] [--set n_shift=16] [--repeat 1]

Per segment-frames value it prints the cluster's wall time (start-up, plan,
tasks and join), the ratio to `ycfilter run --threads WORKERS`, and from the
manifest the tasks' own seconds against one `ycfilter run --threads 1` over
the whole clip: (sum of task seconds - single-thread seconds) / segments is
the cost of a segment (a process start, the plug-in's load, reading the
frames before the segment, the checksum). Clip and outputs live in /dev/shm.
With --repeat N the fastest of N runs counts, for a machine shared with
other work.
"""

import argparse
import json
import re
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
YCFILTER = os.environ.get("YCFILTER", os.path.join(ROOT, "build", "bin", "ycfilter"))
DRIVER = os.path.join(ROOT, "cluster", "ycfilter-cluster")


def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(argv):
    """(wall seconds, CPU seconds of the process and its children, stderr)."""
    start, used = time.monotonic(), cpu()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"cluster.py: {' '.join(argv)}: {done.stderr.strip()}")
    return time.monotonic() - start, cpu() - used, done.stderr


def best(repeat, argv):
    runs = [timed(argv) for _ in range(repeat)]
    return min(runs, key=lambda r: r[0])


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--size", default="640x360")
    p.add_argument("--frames", type=int, default=120)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--segments", default="15,30,60")
    p.add_argument("--set", default="n_shift=16")
    p.add_argument("--plugin", default="Loamwick")
    p.add_argument("--repeat", type=int, default=1)
    a = p.parse_args()

    tmp = tempfile.mkdtemp(prefix="cluster-bench-", dir="/dev/shm")
    try:
        clip = os.path.join(tmp, "clip.y4m")
        rate = 25
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        f"testsrc2=s={a.size}:r={rate}:d={a.frames / rate}", "-vf",
                        "noise=alls=16:allf=t,format=yuv420p", "-frames:v", str(a.frames),
                        "-f", "yuv4mpegpipe", clip], check=True)
        out = os.path.join(tmp, "out.y4m")
        run = [YCFILTER, "run", a.plugin, "-i", clip, "-o", out, "--set", a.set]
        single, _, _ = best(a.repeat, run + ["--threads", str(a.workers)])
        one_wall, one, _ = best(a.repeat, run + ["--threads", "1"])
        reference = open(out, "rb").read()
        load = os.getloadavg()
        print(f"{a.plugin} --set {a.set}, {a.size}, {a.frames} frames; load average "
              f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")
        print(f"ycfilter run --threads {a.workers}: {single:.2f} s "
              f"({a.frames / single:.1f} fps); --threads 1: {one_wall:.2f} s, {one:.2f} s CPU")
        print(f"{'segment frames':>14} {'segments':>8} {'wall s':>7} {'ratio':>6} "
              f"{'start-up s':>10} {'tasks s':>8} {'ratio':>6} {'CPU s':>6} "
              f"{'CPU/segment s':>13} {'task s (mean)':>13}")
        for frames in map(int, a.segments.split(",")):
            work = os.path.join(tmp, f"work-{frames}")
            runs = []
            for _ in range(a.repeat):
                shutil.rmtree(work, ignore_errors=True)
                cluster_out = os.path.join(tmp, "cluster.y4m")
                seconds, _, err = timed([
                    "/usr/bin/python3", DRIVER, "run", a.plugin, "-i", clip, "-o", cluster_out,
                    "--set", a.set, "--workers", str(a.workers), "--threads", "1",
                    "--segment-frames", str(frames), "--work-dir", work, "--keep-segments",
                    "--ycfilter", YCFILTER])
                if open(cluster_out, "rb").read() != reference:
                    sys.exit("cluster.py: the cluster's output differs from the single run")
                with open(os.path.join(work, "manifest.json")) as f:
                    tasks = list(json.load(f)["segments"].values())
                startup = next(float(line.split(" ready in ")[1].split()[0])
                               for line in err.splitlines() if " ready in " in line)
                # The tasks' span: from the first submission to the last result.
                span = float(re.search(r"tasks ran in ([0-9.]+) s", err).group(1))
                runs.append((seconds, startup, span, tasks))
            seconds, startup, span, tasks = min(runs, key=lambda r: r[0])
            used = sum(t["cpu_seconds"] for t in tasks)
            print(f"{frames:>14} {len(tasks):>8} {seconds:>7.2f} {seconds / single:>6.2f} "
                  f"{startup:>10.2f} {span:>8.2f} {span / single:>6.2f} {used:>6.2f} "
                  f"{(used - one) / len(tasks):>13.3f} "
                  f"{sum(t['seconds'] for t in tasks) / len(tasks):>13.3f}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
