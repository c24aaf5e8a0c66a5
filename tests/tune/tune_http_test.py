#!/usr/bin/python3
"""ycfilter tune over plain HTTP: previews are frames of `ycfilter run` byte
for byte, saved presets run the same, and bad requests are refused with a
one-line reason while the server keeps serving."""
import argparse
import os
import random
import shutil
import socket
import subprocess
import sys
import threading
import time

from tune_util import Tune, fnv1a64, make_clip, run_command, y4m_frame

FRAMES = 12
CUT = 6


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def previews_equal_runs(ycfilter, work):
    """With the warm-up reaching back to the scene's start, every preview
    frame is the run's frame: a temporal plug-in (its history restarted at
    the cut), a spatial one and a chain of both, with changed tracks."""
    subprocess.run([ycfilter, "convert", "-i", "clip.y4m", "-o", "clip.yc48", "-q"], cwd=work,
                   check=True)
    y4m_input, yc48_input = ["-i", "clip.y4m"], ["-i", "clip.yc48", "--size", "64x48"]
    # Interlaced: the previews filter whole frames, and so must the command.
    with open(os.path.join(work, "clip.y4m"), "rb") as f:
        data = f.read()
    with open(os.path.join(work, "clip-it.y4m"), "wb") as f:
        f.write(data.replace(b" Ip ", b" It ", 1))
    cases = [
        (y4m_input, "Brackmoor", [{"stage": 0, "track": "n_shift", "value": 4},
                                  {"stage": 0, "track": "luma_str2", "value": 30}]),
        (y4m_input, "Loamwick", [{"stage": 0, "track": "n_shift", "value": 8}]),
        (y4m_input, "Brackmoor,Nettlecombe", [{"stage": 1, "preset": "strong", "frame": 0},
                                              {"stage": 0, "check": "threshold_check",
                                               "value": 1}]),
        # Raw YC48: the cuts found on YC frames, and --size in the command.
        (yc48_input, "Brackmoor", [{"stage": 0, "track": "luma_str2", "value": 40}]),
        (["-i", "clip-it.y4m"], "Brackmoor", [{"stage": 0, "track": "n_shift", "value": 2}]),
    ]
    for given, chain, changes in cases:
        tune = Tune(ycfilter, given + [chain, "--warmup", "100"], work)
        try:
            state = tune.json("POST", "/api/settings", {"changes": changes})
            command = state["command"]
            check("--set" in command or "--check" in command, command)
            yc = run_command(ycfilter, command, work, "run.yc48", ["--output-format", "yc48"])
            y4m = run_command(ycfilter, command, work)
            frame_bytes = len(yc) // FRAMES
            temporal = state["temporal"]
            for n in range(FRAMES):
                status, got = tune.request("GET", f"/api/yc?n={n}&v={state['version']}")
                check(status == 200, f"{chain}: frame {n}: {status} {got!r}")
                check(got == yc[n * frame_bytes:(n + 1) * frame_bytes],
                      f"{chain}: preview of frame {n} differs from the run's")
                p = tune.json("GET", f"/api/preview?n={n}")
                written = y4m_frame(y4m, n) if given[1].endswith(".y4m") else got
                check(p["hash_file"] == fnv1a64(written),
                      f"{chain}: frame {n}: hash of the file frame differs")
                first = (CUT if n >= CUT else 0) if temporal else n
                check(p["first"] == first, f"{chain}: frame {n} started at {p['first']}")
        finally:
            check(tune.quit() == 0, f"{chain}: tune did not end cleanly")

    # The chroma planes at their own resolution, each path with settings of
    # its own: the preview is the frame that run --chroma native writes
    # (Y4M only: that path writes the input's own format).
    native_cases = [
        (["Brackmoor,Loamwick", "--chroma", "native"],
         [{"stage": 0, "track": "luma_str2", "value": 30},
          {"path": "chroma", "stage": 1, "track": "n_shift", "value": 3}]),
        (["Loamwick", "--chroma", "native", "--chroma-chain", "Brackmoor",
          "--set", "chroma:threshold=90"],
         [{"path": "luma", "stage": 0, "preset": "strong", "frame": 0}]),
        # auto takes that path by default, each path chosen from its own noise.
        (["auto"], [{"path": "chroma", "stage": 1, "track": "n_shift", "value": 4}]),
    ]
    for args, changes in native_cases:
        tune = Tune(ycfilter, y4m_input + args + ["--warmup", "100"], work)
        try:
            state = tune.json("POST", "/api/settings", {"changes": changes})
            command = state["command"]
            check("--chroma native" in command and "--set chroma:" in command, command)
            paths = [(s["path"], s["stage"]) for s in state["stages"]]
            check(paths[0] == ("luma", 0) and ("chroma", 0) in paths, f"stages: {paths}")
            check(state["chroma"] == {"width": 32, "height": 24}, state["chroma"])
            y4m = run_command(ycfilter, command, work)
            for n in range(FRAMES):
                p = tune.json("GET", f"/api/preview?n={n}")
                check(p["hash_file"] == fnv1a64(y4m_frame(y4m, n)),
                      f"{args}: frame {n}: the preview differs from run --chroma native's")
        finally:
            check(tune.quit() == 0, f"{args}: tune did not end cleanly")

    # A short warm-up starts later in the scene.
    tune = Tune(ycfilter, ["-i", "clip.y4m", "Brackmoor", "--warmup", "2"], work)
    try:
        check(tune.json("GET", "/api/preview?n=11")["first"] == 9, "warm-up of 2 frames")
    finally:
        tune.quit()


def saved_presets_run_the_same(ycfilter, work):
    """The saved preset file runs as the command box's command; with both
    paths its [chroma stage] sections keep the chroma path's chain and values."""
    cases = [
        (["Loamwick,Brackmoor", "--set", "1:n_shift=3"],
         {"stage": 1, "track": "luma_str2", "value": 40}, ["--mark", "auto"]),
        (["Loamwick", "--chroma", "native", "--chroma-chain", "Nettlecombe_light"],
         {"path": "chroma", "stage": 0, "track": "n_shift", "value": 5}, []),
    ]
    for args, change, run_args in cases:
        tune = Tune(ycfilter, ["-i", "clip.y4m", "--save-to", "saved.preset"] + args, work)
        try:
            state = tune.json("POST", "/api/settings", change)
            check(tune.json("POST", "/api/save")["saved"] == "saved.preset", "save's answer")
            by_command = run_command(ycfilter, state["command"], work)
            by_file = run_command(ycfilter, " ".join(
                ["ycfilter run --preset-file saved.preset -i clip.y4m -o by_file.y4m"] + run_args),
                work)
            check(by_command == by_file, f"{args}: the saved preset runs differently")
        finally:
            tune.quit()


def newer_requests_stop_older_previews(ycfilter, work):
    """A preview that filters many frames is abandoned for a newer request:
    the older one gets 409 before the newer one is done, not after it."""
    width, height, frames = 640, 352, 120
    rng = random.Random(7)
    picture = bytes(max(0, min(255, 100 + x // 8 + int(rng.gauss(0, 8))))
                    for y in range(height) for x in range(width))
    picture += bytes([128]) * (width * height // 2)
    with open(os.path.join(work, "long.y4m"), "wb") as f:
        f.write(f"YUV4MPEG2 W{width} H{height} F25:1 C420jpeg\n".encode())
        for _ in range(frames):
            f.write(b"FRAME\n" + picture)
    # At n_shift 64 each frame takes more than 10 ms, the whole clip seconds.
    tune = Tune(ycfilter, ["-i", "long.y4m", "Brackmoor", "--set", "n_shift=64",
                           "--warmup", "1000"], work)
    try:
        answers = {}

        def ask(name, n):
            status, body = tune.request("GET", f"/api/preview?n={n}")
            answers[name] = status, time.time(), body

        older = threading.Thread(target=ask, args=("older", frames - 1))
        older.start()
        time.sleep(0.3)
        ask("newer", 2)
        older.join()
        check(answers["older"][0] == 409 and answers["newer"][0] == 200, f"answers {answers}")
        check(answers["older"][1] <= answers["newer"][1], "the older preview ran on")
    finally:
        tune.quit()


def answers_keep_their_schema(ycfilter, work):
    """The answers' members, in order, as tune_server.h and tune_preview.h
    list them, also for a clip whose name is not UTF-8 (its bad byte comes
    as U+FFFD rather than the answer failing)."""
    name = os.fsdecode(b"clip-\xe9.y4m")
    shutil.copy(os.path.join(work, "clip.y4m"), os.path.join(work, name))
    tune = Tune(ycfilter, ["-i", name, "Brackmoor,Loamwick", "--save-to", "schema.preset"], work)
    try:
        state = tune.json("GET", "/api/state")
        check(list(state) == ["version", "input", "width", "height", "frames", "warmup",
                              "temporal", "chroma", "reference", "save_to", "cuts", "scenes",
                              "stages", "command"], f"state: {list(state)}")
        check(state["input"] == "clip-\ufffd.y4m" and state["reference"] is None
              and state["save_to"] == "schema.preset" and state["cuts"] == [CUT], state)
        check([list(s) for s in state["scenes"]] == [["first", "last", "sigma", "still"]] * 2,
              f"scenes: {state['scenes']}")
        check(all(v is None or round(v, 2) == v for s in state["scenes"] for v in s["sigma"]),
              f"sigmas of 2 decimals: {state['scenes']}")
        stage = state["stages"][0]
        check(list(stage) == ["path", "stage", "plugin", "name", "about", "frames", "temporal",
                              "presets", "tracks", "checks"], f"stage: {list(stage)}")
        check(state["chroma"] is None and stage["path"] is None, "whole frames: no paths")
        check(list(stage["tracks"][0]) == ["name", "min", "max", "default", "value", "about"]
              and list(stage["checks"][0]) == ["name", "default", "value", "about"], stage)
        preview = tune.json("GET", "/api/preview?n=3")
        check(list(preview) == ["frame", "version", "first", "filtered", "ms", "ms_per_frame",
                                "filter_ms_per_frame", "hash_file", "psnr_in", "psnr_in_y",
                                "psnr_out", "psnr_out_y"], f"preview: {list(preview)}")
        check(preview["frame"] == 3 and len(preview["hash_file"]) == 16
              and preview["psnr_in"] is None, preview)
        check(tune.json("POST", "/api/save") == {"saved": "schema.preset"}, "save's answer")
    finally:
        check(tune.quit() == 0, "tune did not end cleanly")


def bad_requests_are_refused(ycfilter, work):
    tune = Tune(ycfilter, ["-i", "clip.y4m", "Brackmoor"], work)
    try:
        before = tune.json("GET", "/api/state")
        settings = "/api/settings"
        cases = [
            # method, path, body, expected status, token
            ("GET", "/api/state", None, 403, False),
            ("GET", "/", None, 403, False),
            ("POST", "/quit", None, 403, False),
            ("GET", "/api/state?token=0123", None, 403, False),
            ("GET", "/api/preview?n=12", None, 400, True),
            ("GET", "/api/preview?n=-1", None, 400, True),
            ("GET", "/api/preview?n=abc", None, 400, True),
            ("GET", "/api/preview", None, 400, True),
            ("GET", "/api/frame?n=0&view=sideways", None, 400, True),
            ("GET", "/api/frame?n=0&view=diff&amp=1000", None, 400, True),
            ("GET", "/api/preview?n=0&v=0", None, 409, True),
            ("GET", "/api/nothing", None, 404, True),
            ("POST", settings, {"stage": 0, "track": "nope", "value": 1}, 404, True),
            ("POST", settings, {"stage": 3, "track": "n_shift", "value": 1}, 404, True),
            ("POST", settings, {"stage": 0, "track": "n_shift", "value": 65}, 400, True),
            ("POST", settings, {"stage": 0, "track": "n_shift", "value": -1}, 400, True),
            ("POST", settings, {"stage": 0, "track": "n_shift", "value": "4"}, 400, True),
            ("POST", settings, {"stage": 0, "track": "n_shift", "value": 1.5}, 400, True),
            ("POST", settings, {"stage": 0, "track": "n_shift", "value": 1e300}, 400, True),
            ("POST", settings, {"stage": 0, "check": "threshold_check", "value": 2}, 400, True),
            ("POST", settings, {"stage": 0, "preset": "extreme"}, 400, True),
            # Whole frames: there is no chroma path to address.
            ("POST", settings, {"path": "chroma", "stage": 0, "track": "n_shift", "value": 2},
             404, True),
            ("POST", settings, {"path": "blue", "stage": 0, "track": "n_shift", "value": 2},
             404, True),
            ("POST", settings, {"stage": 0}, 400, True),
            ("POST", settings, [1, 2], 400, True),
            # The first change is good, the second not: neither applies.
            ("POST", settings, {"changes": [{"stage": 0, "track": "n_shift", "value": 9},
                                            {"stage": 0, "track": "n_shift", "value": 99}]},
             400, True),
            ("POST", settings, b'{"stage": 0, "track": ', 400, True),
            ("POST", settings, b'{"stage": 0} x', 400, True),
            ("POST", settings, b'{"stage": 17777777e7777, "track": "n_shift"}', 400, True),
            ("POST", settings, b"[" * 100000, 413, True),
            ("POST", settings, b"[" * 1000 + b"]" * 1000, 400, True),
            ("POST", settings, b"[" * 17 + b"]" * 17, 400, True),
            ("POST", settings, b'{"stage": 0, "track": "n_\xffshift", "value": 1}', 400, True),
            ("POST", settings, b'{"stage": 0, "track": "n_shift", "value": 1} // no', 400, True),
            ("POST", "/api/save", None, 409, True),
        ]
        for method, path, body, expected, token in cases:
            status, reason = tune.request(method, path, body, token=token)
            what = f"{method} {path} {body!r:.60}"
            check(status == expected, f"{what}: {status} instead of {expected}: {reason!r}")
            check(reason.endswith(b"\n") and reason.count(b"\n") == 1 and len(reason) > 1,
                  f"{what}: reason {reason!r} is not one line")
        # curl -X POST with no data sends neither a body nor its length.
        host, port = tune.base[len("http://"):].rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as conn:
            conn.sendall(f"POST /api/save?token={tune.token} HTTP/1.1\r\nHost: {host}\r\n"
                         "Connection: close\r\n\r\n".encode())
            answer = b""
            while chunk := conn.recv(65536):
                answer += chunk
        head, _, reason = answer.partition(b"\r\n\r\n")
        check(head.startswith(b"HTTP/1.1 411 ") and reason.count(b"\n") == 1
              and b"Content-Length" in reason, f"POST without a length: {answer!r}")
        after = tune.json("GET", "/api/state")
        check(after == before, "a refused request changed the settings")
        check(tune.json("GET", "/api/preview?n=11")["frame"] == 11, "still serving previews")
        # A second server on the same port is refused, not given every
        # other connection.
        port = tune.base.rsplit(":", 1)[1]
        second = subprocess.run([ycfilter, "tune", "-i", "clip.y4m", "Loamwick", "--port", port],
                                cwd=work, capture_output=True, text=True, timeout=15)
        check(second.returncode == 1 and "cannot listen" in second.stderr,
              f"second server on port {port}: {second.returncode} {second.stderr}")
        status, png = tune.request("GET", "/api/frame?n=3&view=diff")
        check(status == 200 and png.startswith(b"\x89PNG"), "difference picture")
    finally:
        check(tune.quit() == 0, "tune did not end cleanly")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ycfilter", required=True)
    ap.add_argument("--workdir", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.workdir, ignore_errors=True)
    os.makedirs(a.workdir)
    make_clip(os.path.join(a.workdir, "clip.y4m"), frames=FRAMES, cut=CUT)
    for test in (previews_equal_runs, saved_presets_run_the_same,
                 newer_requests_stop_older_previews, answers_keep_their_schema,
                 bad_requests_are_refused):
        test(a.ycfilter, a.workdir)
        print("ok", test.__name__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
