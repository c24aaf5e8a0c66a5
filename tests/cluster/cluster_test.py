#!/usr/bin/python3
"""ycfilter-cluster against single `ycfilter run`s, byte for byte.

    cluster_test.py YCFILTER DRIVER WORK_DIR [unittest arguments]

The clip: 64x48, 30 frames of three test pictures with noise, hard cuts at
frames 10 and 20; the runs mark 5, 15 and 25 as well. ClusterRuns uses one
scheduler and two single-threaded workers for all its runs, started as on
many machines (dask-scheduler, dask-worker); ClusterKill starts the local
cluster of the driver itself. Exits 77 (skipped) when Dask's distributed is
missing and no test could run without it.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

YCFILTER, DRIVER, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
PYTHON = "/usr/bin/python3"
SKIP = 77
# The ycfilter under test, not the one the driver would find by itself.
DRIVER_RUN = [PYTHON, DRIVER, "run", "--ycfilter", YCFILTER]

CUTS = [10, 20]
MARKS = "auto,5,15,25"
PLUGINS = ["Brackmoor", "Gorsevale", "Loamwick", "Nettlecombe", "Nettlecombe_light"]
CHAINS = ["Brackmoor,Loamwick", "Nettlecombe_light,Gorsevale"]

try:
    import distributed  # noqa: F401
    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False


def run(argv, env=None, check=True):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                          text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(argv)}: exit {done.returncode}\n{done.stderr}")
    return done


def make_clip(path):
    sources = []
    for source in ("testsrc", "smptebars", "rgbtestsrc"):
        sources += ["-f", "lavfi", "-i", f"{source}=s=64x48:r=25:d=0.4"]
    run(["ffmpeg", "-v", "error", "-y"] + sources + [
        "-filter_complex", "[0][1][2]concat=n=3,noise=alls=24:allf=t,format=yuv420p",
        "-f", "yuv4mpegpipe", path])


def setUpModule():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    global CLIP
    CLIP = os.path.join(WORK, "clip.y4m")
    make_clip(CLIP)


def reference(chain, name, extra=()):
    """The single run the cluster must equal."""
    out = os.path.join(WORK, f"ref-{name}.y4m")
    if not os.path.exists(out):
        run([YCFILTER, "run", chain, "-i", CLIP, "-o", out, "-q", "--mark", MARKS, *extra])
    with open(out, "rb") as f:
        return f.read()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def wrapper(folder, first_frames, action):
    """A ycfilter for the driver's --ycfilter: the segments that start at one
    of `first_frames` do the shell's `action` first (it may wait or kill),
    the others run the ycfilter under test at once."""
    path = os.path.join(folder, "ycfilter")
    cases = "|".join(f"*--frames\\ {n}-*" for n in first_frames)
    with open(path, "w") as f:
        f.write(f"#!/bin/bash\ncase \"$*\" in {cases}) {action} ;; esac\n"
                f"exec {YCFILTER} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


class CutsCommand(unittest.TestCase):
    def test_cuts_are_those_of_mark_auto(self):
        found = json.loads(run([YCFILTER, "cuts", "-i", CLIP, "--json"]).stdout)
        self.assertEqual(found, {"frames": 30, "cuts": CUTS})
        self.assertEqual(run([YCFILTER, "cuts", "-i", CLIP]).stdout,
                         "frames: 30\ncuts: 10,20\n")
        marked = run([YCFILTER, "run", "Brackmoor", "-i", CLIP, "-o",
                      os.path.join(WORK, "auto.y4m"), "--mark", "auto"]).stderr
        self.assertIn("scene cuts marked: 10,20\n", marked)
        high = json.loads(run([YCFILTER, "cuts", "-i", CLIP, "--json",
                               "--cut-threshold", "1000"]).stdout)
        self.assertEqual(high["cuts"], [])

    def test_mark_auto_with_a_list_marks_both(self):
        both = os.path.join(WORK, "both.y4m")
        listed = os.path.join(WORK, "listed.y4m")
        run([YCFILTER, "run", "Brackmoor", "-i", CLIP, "-o", both, "-q", "--mark", MARKS])
        run([YCFILTER, "run", "Brackmoor", "-i", CLIP, "-o", listed, "-q",
             "--mark", "5,10,15,20,25"])
        self.assertEqual(read(both), read(listed))

    def test_plan_starts_temporal_segments_at_marked_frames(self):
        # The smoothers start anywhere and need no cuts, only the marks given.
        temporal, spatial = [5, 10, 15, 20, 25], [5, 15, 25]
        cases = [("Brackmoor", [], [0, 5, 10, 15, 20, 25], temporal),
                 ("Loamwick,Gorsevale", [], [0, 5, 10, 15, 20, 25], temporal),
                 ("Loamwick", [], [0, 7, 14, 21, 28], spatial),
                 ("Nettlecombe,Nettlecombe_light", ["--frames", "3-30"], [3, 10, 17, 24], spatial),
                 ("Gorsevale", ["--frames", "3-30"], [3, 10, 15, 20, 25], temporal)]
        for chain, extra, starts, marked in cases:
            with self.subTest(chain=chain, extra=extra):
                plan = run(DRIVER_RUN + [chain, "-i", CLIP, "-o",
                            os.path.join(WORK, "never.y4m"), "--mark", MARKS,
                            "--segment-frames", "7", "--plan", *extra]).stdout
                rows = [line.split() for line in plan.splitlines()[2:]]
                self.assertEqual([int(r[1].split("-")[0]) for r in rows], starts, plan)
                for r in rows:
                    first, last = r[1].split("-")
                    marks = r[r.index("--mark") + 1] if "--mark" in r else ""
                    inside = [n for n in marked if int(first) <= n <= int(last)]
                    self.assertEqual(marks, ",".join(map(str, inside)), plan)
                self.assertFalse(os.path.exists(os.path.join(WORK, "never.y4m")))

    def test_bad_command_lines(self):
        out = os.path.join(WORK, "never.y4m")
        for argv in (["run", "auto", "-i", CLIP, "-o", out],
                     ["run", "Loamwick", "-i", "-", "-o", out],
                     ["run", "Loamwick", "-i", CLIP, "-o", out, "--order", "0-3"],
                     ["run", "Loamwick", "-i", CLIP, "-o", out, "--segment-frames", "0"],
                     ["run", "Loamwick", "-i", CLIP, "-o", out, "--video-only"],
                     ["run", "Loamwick", "-i", CLIP, "-o", out + ".mkv", "--encoder", "nosuch"],
                     ["run", "Loamwick,Brackmoor", "-i", CLIP, "-o", out, "--set", "2:bogus=4"],
                     ["run", "Nosuchplugin", "-i", CLIP, "-o", out],
                     ["run", "Loamwick", "-i", CLIP, "-o", CLIP]):
            with self.subTest(argv=argv):
                done = run([PYTHON, DRIVER, *argv, "--ycfilter", YCFILTER], check=False)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertTrue(done.stderr.startswith("ycfilter-cluster: "), done.stderr)
        self.assertFalse(os.path.exists(out))

    def test_without_dask_one_line_and_no_work_folder(self):
        # python3 -S: no site packages, so no Dask.
        out = os.path.join(WORK, "nodask.y4m")
        done = run([PYTHON, "-S", DRIVER, "run", "Loamwick", "-i", CLIP, "-o", out,
                    "--ycfilter", YCFILTER], check=False)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr, "ycfilter-cluster: the cluster needs Dask's distributed "
                         "module (Debian: apt install python3-distributed)\n")
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(os.path.join(WORK, ".nodask.y4m.cluster")))


@unittest.skipUnless(HAVE_DASK, "needs python3-distributed")
class ClusterRuns(unittest.TestCase):
    """A scheduler and two single-threaded workers, shared by the runs."""

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(WORK, "dask")
        os.makedirs(cls.dir, exist_ok=True)
        cls.scheduler_file = os.path.join(cls.dir, "scheduler.json")
        cls.log = log = open(os.path.join(cls.dir, "dask.log"), "w")
        cls.processes = [subprocess.Popen(
            [PYTHON, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
             "--port", "0", "--no-dashboard", "--scheduler-file", cls.scheduler_file],
            stdout=log, stderr=log)]
        for _ in range(200):
            if os.path.exists(cls.scheduler_file):
                break
            time.sleep(0.1)
        cls.processes.append(subprocess.Popen(
            [PYTHON, "-m", "distributed.cli.dask_worker", "--scheduler-file",
             cls.scheduler_file, "--nworkers", "2", "--nthreads", "1", "--no-dashboard",
             "--local-directory", cls.dir], stdout=log, stderr=log))
        from distributed import Client
        with Client(scheduler_file=cls.scheduler_file, timeout="30s") as client:
            client.wait_for_workers(2, timeout=60)

    @classmethod
    def tearDownClass(cls):
        for p in reversed(cls.processes):
            p.terminate()
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        cls.log.close()

    def cluster(self, chain, out, *extra, check=True):
        return run(DRIVER_RUN + [chain, "-i", CLIP, "-o", out, "--mark", MARKS,
                    "--segment-frames", "7", "--scheduler-file", self.scheduler_file,
                    *extra], check=check)

    def test_outputs_equal_single_runs(self):
        # Segments of about 7 frames start at every mark; those of 12 hold
        # marks inside them as well (0-9 holds 5, 10-19 15, 20-29 25).
        cases = [(chain, "7", "in [5-6] segments") for chain in PLUGINS + CHAINS]
        cases.append(("Gorsevale", "12", "in 3 segments"))
        for chain, frames, segments in cases:
            with self.subTest(chain=chain, segment_frames=frames):
                out = os.path.join(WORK, f"cluster-{chain}.y4m")
                done = self.cluster(chain, out, "--segment-frames", frames)
                self.assertRegex(done.stderr, segments, done.stderr)
                want = reference(chain, chain)
                self.assertNotEqual(want, read(CLIP))
                self.assertEqual(read(out), want)
                self.assertFalse(os.path.exists(os.path.join(WORK, f".cluster-{chain}.y4m"
                                                                   ".cluster")))

    def test_native_chroma_equals_the_single_run(self):
        # The chroma path's own chain is temporal: the segments start at
        # marked frames only, and each path keeps its settings.
        extra = ["--chroma", "native", "--chroma-chain", "Brackmoor,Loamwick",
                 "--set", "chroma:2:n_shift=3", "--set", "luma:n_shift=6"]
        out = os.path.join(WORK, "cluster-native.y4m")
        done = self.cluster("Loamwick", out, *extra)
        self.assertRegex(done.stderr, "in [5-6] segments", done.stderr)
        self.assertEqual(read(out), reference("Loamwick", "native", extra))

    def test_following_the_camera_equals_the_single_run(self):
        # The canvas starts afresh at every marked frame, and each segment is
        # told of the mark after its last frame, where the frames that its
        # temporal stage reads ahead are placed afresh in the single run too.
        for name, extra in (("motion", ["--motion", "auto", "--chroma", "full"]),
                            ("motion-native", ["--motion", "auto", "--chroma", "native"])):
            with self.subTest(name):
                out = os.path.join(WORK, f"cluster-{name}.y4m")
                self.cluster("Brackmoor,Loamwick", out, *extra)
                want = reference("Brackmoor,Loamwick", name, extra)
                self.assertNotEqual(want, reference("Brackmoor,Loamwick", "Brackmoor,Loamwick"))
                self.assertEqual(read(out), want)

    def test_failing_segment_then_rerun_reuses_the_finished_ones(self):
        folder = os.path.join(WORK, "failing")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        clip, out, work = (os.path.join(folder, n) for n in ("clip.y4m", "out.y4m", "parts"))
        # Frame 25 loses its last bytes: segment 4 (frames 21-25) cannot finish.
        with open(clip, "wb") as f:
            f.write(read(CLIP)[:120000])

        def cluster():
            return run(DRIVER_RUN + ["Loamwick", "-i", clip, "-o", out,
                        "--segment-frames", "7", "--work-dir", work, "--set", "n_shift=4",
                        "--scheduler-file", self.scheduler_file], check=False)

        done = cluster()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"segment 4 \(frames 21-25\) failed on \S+: "
                         r"ycfilter: \S*clip.y4m: truncated frame 25", done.stderr)
        self.assertIn("no output written", done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["clip.y4m", "parts"])
        with open(os.path.join(work, "manifest.json")) as f:
            self.assertEqual(len(json.load(f)["segments"]), 3)

        shutil.copyfile(CLIP, clip)
        done = cluster()
        self.assertEqual(done.returncode, 0, done.stderr)
        for k, frames in ((1, "0-6"), (2, "7-13"), (3, "14-20")):
            self.assertIn(f"segment {k} (frames {frames}): skipped, verified", done.stderr)
        self.assertIn("(21 frames reused)", done.stderr)
        ref = os.path.join(folder, "ref.y4m")
        run([YCFILTER, "run", "Loamwick", "-i", CLIP, "-o", ref, "-q", "--set", "n_shift=4"])
        self.assertEqual(read(out), read(ref))
        self.assertFalse(os.path.exists(work))

    def test_an_interrupted_run_keeps_its_finished_segments(self):
        folder = os.path.join(WORK, "interrupted")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        out, work, hold, held = (os.path.join(folder, n) for n in
                                 ("out.y4m", "parts", "hold", "held"))
        open(hold, "w").close()
        # Segments of 3 frames: the last two wait while `hold` is there,
        # each noting its process.
        ycfilter = wrapper(folder, [24, 27],
                           f"echo $$ >> {held}; while [ -e {hold} ]; do sleep 0.1; done")
        argv = [PYTHON, DRIVER, "run", "--ycfilter", ycfilter, "Loamwick", "-i", CLIP, "-o", out,
                "--segment-frames", "3", "--work-dir", work, "--set", "n_shift=2",
                "--scheduler-file", self.scheduler_file]
        driver = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  text=True)
        # Until segments 1-8 are in and both workers hold one of the rest.
        for _ in range(600):
            records = [n for n in os.listdir(work) if n.endswith(".y4m.json")] \
                if os.path.isdir(work) else []
            busy = read(held).count(b"\n") if os.path.exists(held) else 0
            if len(records) == 8 and busy == 2:
                break
            time.sleep(0.1)
        driver.send_signal(signal.SIGINT)
        try:
            err = driver.communicate(timeout=60)[1]
        except subprocess.TimeoutExpired:
            driver.kill()
            self.fail(f"the driver did not end after SIGINT:\n{driver.communicate()[1]}")
        self.assertEqual(driver.returncode, 130, err)
        self.assertTrue(err.endswith(f"ycfilter-cluster: interrupted: 8 of 10 segments finished, "
                                     f"kept in {work} for a rerun\n"), err)
        with open(os.path.join(work, "manifest.json")) as f:
            self.assertEqual(len(json.load(f)["segments"]), 8)
        self.assertEqual(sorted(os.listdir(folder)), ["held", "hold", "parts", "ycfilter"])
        # The segments and their records, no temporary and no stop file.
        left = os.listdir(work)
        self.assertEqual([n for n in left if not n.startswith("seg-")], ["manifest.json"])
        segments = [n for n in left if n.startswith("seg-")]
        self.assertEqual(len(segments), 16, left)
        self.assertEqual(sum(n.endswith(".y4m.json") for n in segments), 8, left)
        # The held segments' processes were stopped, not left to run.
        for pid in map(int, read(held).split()):
            with self.assertRaises(ProcessLookupError):
                os.kill(pid, 0)

        os.unlink(hold)
        done = run(argv, check=False)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.count("skipped, verified"), 8, done.stderr)
        self.assertIn("(24 frames reused)", done.stderr)
        ref = os.path.join(folder, "ref.y4m")
        run([YCFILTER, "run", "Loamwick", "-i", CLIP, "-o", ref, "-q", "--set", "n_shift=2"])
        self.assertEqual(read(out), read(ref))

    def test_a_killed_ycfilter_is_a_lost_worker(self):
        folder = os.path.join(WORK, "lost")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        ycfilter = wrapper(folder, [3], "kill -9 $$")
        done = run([PYTHON, DRIVER, "run", "--ycfilter", ycfilter, "Loamwick", "-i", CLIP,
                    "-o", os.path.join(folder, "out.y4m"), "--frames", "0-8",
                    "--segment-frames", "3", "--scheduler-file", self.scheduler_file],
                   check=False)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"\nycfilter-cluster: worker \S+ lost during segment 2 "
                         r"\(frames 3-5\); run again elsewhere \(ycfilter killed by SIGKILL\)\n")
        self.assertNotIn("status -9", done.stderr)

    def test_video_files_join_by_stream_copy(self):
        # A Matroska clip with sound: lossless segments give the frames of a
        # single run, and the sound's packets are those of the input; an MP4
        # output (H.264) has every frame, in order, at its time.
        folder = os.path.join(WORK, "media")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        clip = os.path.join(folder, "clip.mkv")
        run(["ffmpeg", "-v", "error", "-y", "-i", CLIP, "-f", "lavfi", "-i",
             "sine=frequency=300:sample_rate=48000:duration=1.2", "-map", "0:v", "-map", "1:a",
             "-c:v", "ffv1", "-c:a", "aac", clip])
        single = os.path.join(folder, "single.y4m")
        run([YCFILTER, "run", "Brackmoor", "-i", clip, "-o", single, "-q", "--mark", MARKS])

        def packets(path, stream):
            return run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:{stream}", "-c",
                        "copy", "-f", "md5", "-"]).stdout

        def times(path):
            return sorted(float(t) for t in run(
                ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                 "packet=pts_time", "-of", "csv=p=0", path]).stdout.split())

        for name, extra in (("out.mkv", ["--lossless"]), ("out.mp4", [])):
            with self.subTest(output=name):
                out = os.path.join(folder, name)
                run(DRIVER_RUN + ["Brackmoor", "-i", clip, "-o", out, "--mark", MARKS,
                     "--segment-frames", "7", "--scheduler-file", self.scheduler_file, *extra])
                self.assertEqual(packets(out, "a"), packets(clip, "a"))
                self.assertEqual(times(out), times(clip))
                psnr = json.loads(run([YCFILTER, "compare", "-i", out, "-r", single,
                                       "--json"]).stdout)
                if name == "out.mkv":
                    self.assertIsNone(psnr["psnr"]["all"])  # equal
                else:
                    self.assertGreater(psnr["psnr"]["all"], 35)
                self.assertEqual(sorted(os.listdir(folder)),
                                 sorted(["clip.mkv", "single.y4m", "out.mkv"] +
                                        (["out.mp4"] if name == "out.mp4" else [])))

    def test_a_damaged_segment_file_is_run_again(self):
        out = os.path.join(WORK, "damaged.y4m")
        work = os.path.join(WORK, "damaged-parts")
        shutil.rmtree(work, ignore_errors=True)
        self.cluster("Gorsevale", out, "--work-dir", work, "--keep-segments")
        segment = sorted(n for n in os.listdir(work)
                         if n.startswith("seg-") and n.endswith(".y4m"))[2]
        with open(os.path.join(work, segment), "r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 1]))
        done = self.cluster("Gorsevale", out, "--work-dir", work)
        self.assertEqual(done.stderr.count("skipped, verified"), 5, done.stderr)
        self.assertNotIn("segment 3 (", done.stderr)
        self.assertEqual(read(out), reference("Gorsevale", "Gorsevale"))


@unittest.skipUnless(HAVE_DASK, "needs python3-distributed")
class ClusterKill(unittest.TestCase):
    def test_a_killed_worker_changes_nothing(self):
        marker = os.path.join(WORK, "killed-once")
        if os.path.exists(marker):
            os.unlink(marker)
        out = os.path.join(WORK, "killed.y4m")
        env = dict(os.environ, YCFILTER_CLUSTER_KILL_ONCE=marker)
        run(DRIVER_RUN + ["Gorsevale,Loamwick", "-i", CLIP, "-o", out,
             "--mark", MARKS, "--segment-frames", "7", "--workers", "2", "--threads", "1"],
            env=env)
        self.assertTrue(os.path.exists(marker), "no worker was killed")
        self.assertEqual(read(out), reference("Gorsevale,Loamwick", "Gorsevale,Loamwick"))
        # Nothing of the killed attempt is left: the work folder is gone.
        self.assertFalse(os.path.exists(os.path.join(WORK, ".killed.y4m.cluster")))


if __name__ == "__main__":
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[4:], exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIP if result.testsRun == len(result.skipped) else 0)
