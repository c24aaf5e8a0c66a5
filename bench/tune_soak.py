#!/usr/bin/python3
"""Soak of the `ycfilter tune` server: clients on 127.0.0.1 loading it as a
user moving sliders quickly would, for a bounded time and number of requests.

Each client, in a loop, picks at random:
  preview   GET /api/preview?n=N (the median and p99 are of those answered 200)
  picture   GET /api/frame?n=N&view=after|diff|before, GET /api/yc?n=N
  settings  POST /api/settings, a good change (a newer version overtakes the
            renders in progress) or a bad one (value out of bounds, unknown
            track, broken JSON)
  stale     GET /api/preview?n=N&v=OLD (409 without work)
  dropped   a preview request whose client closes the connection at once
  refused   no token (403), a frame past the end (400), an unknown path
            (404), a POST without a length (411)
  state     GET /api/state, POST /api/save
and checks the status against what that request may get. Reported: requests
per kind and status, unexpected statuses, the server's resident memory at the
start and the end, the preview latency median and p99, the requests that
waited longer than twice the median preview, and whether the server lived
through it with nothing on stderr from a sanitizer. The exit status is 1 when
the server died, answered unexpectedly or a sanitizer reported.

  bench/tune_soak.py [--build DIR] [--seconds S] [--clients N] [--max-requests N]
                     [--chain CHAIN] [--threads T]

The build may be a sanitizer build (build-asan, build-tsan): its reports go to
stderr, which is kept in the work folder and scanned.
"""
import argparse
import collections
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tune"))
from tune_util import make_clip  # noqa: E402

HOST = "127.0.0.1"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer", "ThreadSanitizer:")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Server:
    """ycfilter tune on 127.0.0.1 with a port of its choice."""

    def __init__(self, ycfilter, args, work):
        self.stderr_path = os.path.join(work, "tune.stderr")
        self.stderr = open(self.stderr_path, "w")
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        self.proc = subprocess.Popen([ycfilter, "tune"] + args + ["--port", "0"], cwd=work,
                                     stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                     env=env)
        url = self.proc.stdout.readline().strip()
        prefix = f"http://{HOST}:"
        if not url.startswith(prefix):
            self.proc.kill()
            raise RuntimeError("tune printed no local URL: " + url)
        self.port = int(url[len(prefix):].split("/", 1)[0])
        self.token = url.split("token=", 1)[1]

    def url(self, path, token=True):
        sep = "&" if "?" in path else "?"
        return f"http://{HOST}:{self.port}{path}" + (f"{sep}token={self.token}" if token else "")

    def request(self, method, path, body=None, token=True, timeout=120):
        """(status, body bytes)."""
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        if method == "POST" and data is None:
            data = b""
        req = urllib.request.Request(self.url(path, token), data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def raw(self, text, read=True):
        """Sends `text` on a connection of its own; the status line's code,
        or None when the connection is closed without reading."""
        with socket.create_connection((HOST, self.port), timeout=60) as conn:
            conn.sendall(text.encode())
            if not read:
                return None
            answer = b""
            while chunk := conn.recv(65536):
                answer += chunk
        return int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/1.1 ") else 0


def client(server, state, seed, deadline, budget, results, lock):
    rng = random.Random(seed)
    frames = state["frames"]
    stages = state["stages"]
    counts = collections.Counter()
    unexpected = []
    latencies = collections.defaultdict(list)  # kind -> ms
    kinds = (["preview"] * 6 + ["frame"] * 3 + ["yc", "settings", "settings", "bad_settings",
             "stale", "dropped", "refused", "state", "save"])
    while time.monotonic() < deadline:
        with lock:
            if budget[0] <= 0:
                break
            budget[0] -= 1
        kind = rng.choice(kinds)
        n = rng.randrange(frames)
        start = time.perf_counter()
        if kind == "preview":
            allowed = (200, 409)
            status, _ = server.request("GET", f"/api/preview?n={n}")
        elif kind == "frame":
            view = rng.choice(("after", "diff", "before"))
            allowed = (200,) if view == "before" else (200, 409)
            status, _ = server.request("GET", f"/api/frame?n={n}&view={view}")
        elif kind == "yc":
            allowed = (200, 409)
            status, _ = server.request("GET", f"/api/yc?n={n}")
        elif kind == "settings":
            k = rng.randrange(len(stages))
            track = rng.choice([t for t in stages[k]["tracks"]
                                if t["name"] in ("n_shift", "luma_str1", "luma_str2",
                                                 "matrixL1", "threshold")] or stages[k]["tracks"])
            # Small n_shift values keep a preview in the tens of milliseconds
            # in a sanitizer build; the strengths move over their whole range.
            hi = min(track["max"], 8) if track["name"] == "n_shift" else track["max"]
            value = rng.randint(track["min"], hi)
            allowed = (200,)
            # With both paths (auto on 4:2:0) a stage is addressed in its path.
            at = ({"path": stages[k]["path"], "stage": stages[k]["stage"]} if stages[k]["path"]
                  else {"stage": k})
            status, _ = server.request("POST", "/api/settings",
                                       dict(at, track=track["name"], value=value))
        elif kind == "bad_settings":
            body, allowed = rng.choice([
                ({"stage": 0, "track": "n_shift", "value": 65}, (400,)),
                ({"stage": 0, "track": "nope", "value": 1}, (404,)),
                ({"stage": len(stages), "track": "n_shift", "value": 1}, (404,)),
                (b'{"stage": 0, "track": ', (400,)),
            ])
            status, _ = server.request("POST", "/api/settings", body)
        elif kind == "stale":
            allowed = (409,)
            status, _ = server.request("GET", f"/api/preview?n={n}&v=0")
        elif kind == "dropped":
            allowed = (None,)
            status = server.raw(f"GET /api/preview?n={n}&token={server.token} HTTP/1.1\r\n"
                                f"Host: {HOST}\r\nConnection: close\r\n\r\n", read=False)
        elif kind == "refused":
            which = rng.randrange(4)
            if which == 0:
                allowed = (403,)
                status, _ = server.request("GET", "/api/state", token=False)
            elif which == 1:
                allowed = (400,)
                status, _ = server.request("GET", f"/api/preview?n={frames}")
            elif which == 2:
                allowed = (404,)
                status, _ = server.request("GET", "/api/nothing")
            else:
                allowed = (411,)
                status = server.raw(f"POST /api/save?token={server.token} HTTP/1.1\r\n"
                                    f"Host: {HOST}\r\nConnection: close\r\n\r\n")
        elif kind == "state":
            allowed = (200,)
            status, _ = server.request("GET", "/api/state")
        else:
            allowed = (200,)
            status, _ = server.request("POST", "/api/save")
        ms = (time.perf_counter() - start) * 1000
        counts[(kind, status)] += 1
        if status == 200 or kind != "preview":
            latencies[kind].append(ms)
        if status not in allowed:
            unexpected.append(f"{kind} n={n}: {status}")
    with lock:
        results["counts"].update(counts)
        results["unexpected"] += unexpected
        for kind, values in latencies.items():
            results["latencies"][kind] += values


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--max-requests", type=int, default=200000)
    ap.add_argument("--chain", default="auto")
    ap.add_argument("--threads", type=int, default=0)
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    a = ap.parse_args()
    if not 0 < a.seconds <= 3600 or not 0 < a.clients <= 16 or not 0 < a.max_requests <= 10**6:
        ap.error("--seconds 1..3600, --clients 1..16, --max-requests 1..1000000")
    ycfilter = os.path.abspath(os.path.join(a.build, "bin", "ycfilter"))
    work = tempfile.mkdtemp(prefix="tune-soak-")
    clip = os.path.join(work, "clip.y4m")
    # Two scenes that differ in noise, so that run auto's chain limits its
    # stages to scenes and the preview's warm-up stops at the cut.
    make_clip(clip, width=96, height=64, frames=32, cut=16)
    args = ["-i", clip, a.chain, "--warmup", "8", "--save-to", os.path.join(work, "saved.preset")]
    if a.threads:
        args += ["--threads", str(a.threads)]
    server = Server(ycfilter, args, work)
    ok = True
    try:
        status, body = server.request("GET", "/api/state")
        assert status == 200, (status, body)
        state = json.loads(body)
        server.request("GET", "/api/preview?n=0")
        rss_start = rss_kib(server.proc.pid)
        chain = ",".join(s["plugin"] + (f"@{s['frames']}" if s["frames"] else "")
                         for s in state["stages"])
        print(f"ycfilter tune {a.chain} ({chain}), {state['width']}x{state['height']}, "
              f"{state['frames']} frames, {a.clients} clients, up to {a.seconds:.0f} s or "
              f"{a.max_requests} requests; {a.build}")
        results = {"counts": collections.Counter(), "unexpected": [],
                   "latencies": collections.defaultdict(list)}
        lock = threading.Lock()
        budget = [a.max_requests]
        began = time.monotonic()
        deadline = began + a.seconds
        threads = [threading.Thread(target=client, args=(server, state, 1000 + i, deadline,
                                                         budget, results, lock))
                   for i in range(a.clients)]
        for t in threads:
            t.start()
        rss_max = rss_start
        while any(t.is_alive() for t in threads):
            time.sleep(1)
            if server.proc.poll() is not None:
                break
            rss_max = max(rss_max, rss_kib(server.proc.pid))
        for t in threads:
            t.join(timeout=180)
        elapsed = time.monotonic() - began
        alive = server.proc.poll() is None
        rss_end = rss_kib(server.proc.pid) if alive else 0

        counts = results["counts"]
        total = sum(counts.values())
        print(f"{total} requests in {elapsed:.0f} s ({total / elapsed:.1f}/s)")
        by_kind = collections.defaultdict(dict)
        for (kind, status), c in sorted(counts.items(), key=lambda x: (x[0][0], str(x[0][1]))):
            by_kind[kind][status] = c
        for kind, statuses in by_kind.items():
            print(f"  {kind:13} " + ", ".join(f"{s if s is not None else 'closed'}: {c}"
                                              for s, c in statuses.items()))
        lat = results["latencies"]
        previews = lat.get("preview", [])
        if previews:
            median = statistics.median(previews)
            print(f"preview (200) ms: median {median:.0f}, p99 {percentile(previews, 99):.0f}, "
                  f"max {max(previews):.0f} over {len(previews)}")
            long = {kind: sum(1 for v in values if v > 2 * median)
                    for kind, values in lat.items()}
            print("waited over twice the median preview: " +
                  ", ".join(f"{k} {v}/{len(lat[k])}" for k, v in sorted(long.items())))
        print(f"RSS KiB: start {rss_start}, end {rss_end}, max {rss_max}")
        if results["unexpected"]:
            ok = False
            print(f"{len(results['unexpected'])} unexpected statuses, e.g.:")
            for line in results["unexpected"][:10]:
                print("  " + line)
        if not alive:
            ok = False
            print(f"the server died: status {server.proc.returncode}")
        else:
            status, _ = server.request("GET", "/api/state")
            ok &= status == 200
            code = server.request("POST", "/quit")[0]
            ok &= code == 200 and server.proc.wait(timeout=60) == 0
            print(f"server alive to the end; quit: {code}, exit status {server.proc.returncode}")
    finally:
        if server.proc.poll() is None:
            server.proc.kill()
            server.proc.wait()
        server.stderr.close()
    with open(server.stderr_path, errors="replace") as f:
        stderr = f.read()
    reports = [line for line in stderr.splitlines() if any(m in line for m in SANITIZER_MARKS)]
    print(f"sanitizer reports: {len(reports)}")
    for line in reports[:10]:
        print("  " + line)
    if reports:
        ok = False
        print(f"stderr kept in {server.stderr_path}")
    elif not a.keep:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
