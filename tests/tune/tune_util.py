"""Shared by the tune tests: a small test clip, and ycfilter tune as a
server process."""
import json
import os
import random
import shlex
import subprocess
import urllib.error
import urllib.request


def make_clip(path, width=64, height=48, frames=12, cut=6, seed=1):
    """A 4:2:0 8-bit Y4M clip: a noisy ramp that brightens by far at `cut`
    (a scene cut for --mark auto)."""
    rng = random.Random(seed)
    out = bytearray(f"YUV4MPEG2 W{width} H{height} F25:1 Ip A1:1 C420jpeg\n".encode())
    cw, ch = (width + 1) // 2, (height + 1) // 2
    for n in range(frames):
        base = 60 if n < cut else 170
        out += b"FRAME\n"
        out += bytes(max(0, min(255, base + (x + y) // 2 + n + int(rng.gauss(0, 8))))
                     for y in range(height) for x in range(width))
        for _ in range(2):
            out += bytes(max(0, min(255, 128 + int(rng.gauss(0, 4)))) for _ in range(cw * ch))
    with open(path, "wb") as f:
        f.write(out)


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return f"{h:016x}"


def y4m_frame(data, n):
    """The sample bytes of frame n of a Y4M file (without its FRAME line)."""
    header_end = data.index(b"\n") + 1
    tags = data[:header_end].split()
    w = int(next(t for t in tags if t.startswith(b"W"))[1:])
    h = int(next(t for t in tags if t.startswith(b"H"))[1:])
    size = w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)  # 4:2:0 8-bit only
    at = header_end
    for _ in range(n):
        at = data.index(b"\n", at) + 1 + size
    at = data.index(b"\n", at) + 1
    return data[at:at + size]


class Tune:
    """ycfilter tune ARGS in `cwd`; the URL from its first line of output."""

    def __init__(self, ycfilter, args, cwd):
        self.ycfilter = ycfilter
        self.cwd = cwd
        self.proc = subprocess.Popen([ycfilter, "tune"] + args, cwd=cwd, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http://127.0.0.1:"):
            self.proc.kill()
            raise RuntimeError("tune printed no URL: " + self.proc.stderr.read())
        self.base, self.token = self.url.split("/?token=")

    def request(self, method, path, body=None, token=True):
        """(status, body bytes); `path` may have a query."""
        sep = "&" if "?" in path else "?"
        url = self.base + path + (sep + "token=" + self.token if token else "")
        data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        if method == "POST" and data is None:
            data = b""
        req = urllib.request.Request(url, data=data, method=method)
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def json(self, method, path, body=None):
        status, data = self.request(method, path, body)
        if status != 200:
            raise AssertionError(f"{method} {path}: {status} {data!r}")
        return json.loads(data)

    def quit(self):
        if self.proc.poll() is None:
            self.request("POST", "/quit")
        try:
            return self.proc.wait(timeout=10)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()


def run_command(ycfilter, command, cwd, output=None, extra=()):
    """Runs the page's command line with our binary, writing to `output`
    instead of the command's output if given, plus `extra` options; returns
    the output file's bytes."""
    args = shlex.split(command)
    assert args[0] == "ycfilter", command
    at = args.index("-o") + 1
    if output:
        args[at] = output
    out = args[at]
    subprocess.run([ycfilter] + args[1:] + ["-q"] + list(extra), cwd=cwd, check=True)
    with open(os.path.join(cwd, out), "rb") as f:
        return f.read()
