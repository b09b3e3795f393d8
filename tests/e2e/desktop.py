"""The pieces of the end-to-end run: X servers, screenshots, the connection service and the
desktop program, each started as a real process and stopped when the run ends."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else (shutil.which("convert") or "convert")


class Failure(Exception):
    pass


def wait_for(what, check, timeout=60.0, interval=0.25):
    """Polls check() until it returns something truthy; fails with `what` after `timeout` s."""
    end = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = check()
        except Failure:
            raise
        except Exception as e:  # a tool that fails once (screen busy) is asked again
            last = None
            err = e
        else:
            err = None
        if last:
            return last
        if time.monotonic() > end:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}" + (f" ({err})" if err else ""))
        time.sleep(interval)


class Processes:
    """Every process of the run; stopped in reverse order of start."""

    def __init__(self):
        self.procs = []

    def start(self, name, args, env=None, stdout=None, stderr=None):
        p = subprocess.Popen(args, env=env, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        p.orv_name = name
        self.procs.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=10)

    def stop_all(self):
        for p in reversed(self.procs):
            self.stop(p)
        self.procs.clear()


class Display:
    """One private Xvfb and the X tools run against it."""

    def __init__(self, procs, name, size):
        self.name = name
        self.size = size
        r, w = os.pipe()
        p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size[0]}x{size[1]}x24",
                              "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
                             pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
        p.orv_name = f"Xvfb ({name})"
        procs.procs.append(p)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise Failure(f"Xvfb for the {name} did not report its display")
        self.display = f":{number}"

    def env(self, **extra):
        e = dict(os.environ)
        e.pop("WAYLAND_DISPLAY", None)
        e.pop("XDG_SESSION_TYPE", None)
        e["DISPLAY"] = self.display
        e.update(extra)
        return e

    def run(self, *args, input=None, timeout=30, check=True):
        r = subprocess.run(list(args), env=self.env(), input=input, capture_output=True, timeout=timeout)
        if check and r.returncode != 0:
            raise Failure(f"{args[0]} on the {self.name} failed: {r.stderr.decode(errors='replace').strip()}")
        return r.stdout

    def xdotool(self, *args):
        return self.run("xdotool", *args).decode().strip()

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    def type(self, text):
        self.xdotool("type", "--delay", "60", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def shot(self, path):
        """The whole screen as PNG; returns the path."""
        self.run("import", "-window", "root", path)
        return path

    def set_clipboard(self, text):
        """Makes an xclip the owner of the clipboard, holding `text` (it stays until replaced)."""
        p = subprocess.Popen(["xclip", "-selection", "clipboard"], env=self.env(), stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.communicate(text.encode(), timeout=30)

    def clipboard(self):
        r = self.run("xclip", "-o", "-selection", "clipboard", check=False, timeout=10)
        return r.decode(errors="replace")


class Picture:
    """A screenshot's pixels (RGB, 8 bits each), read once."""

    def __init__(self, path):
        self.path = path
        out = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out)
        if not m:
            raise Failure(f"cannot read {path}")
        self.w, self.h = int(m.group(1)), int(m.group(2))
        self.data = out[m.end():]

    def at(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def find(self, colour, tolerance=48, box=None, step=2):
        """Centre and count of the pixels within `tolerance` of `colour` (per channel)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        sx = sy = n = 0
        for y in range(y0, y1, step):
            row = y * self.w * 3
            for x in range(x0, x1, step):
                i = row + x * 3
                d = self.data
                if (abs(d[i] - colour[0]) <= tolerance and abs(d[i + 1] - colour[1]) <= tolerance
                        and abs(d[i + 2] - colour[2]) <= tolerance):
                    sx += x
                    sy += y
                    n += 1
        if n == 0:
            return None
        return (sx / n, sy / n, n * step * step)


def read_text(path, box, scale=3):
    """What the screen shows in `box` (x, y, w, h) as text, read by OCR; words joined by spaces."""
    x, y, w, h = box
    with tempfile.TemporaryDirectory() as d:
        prepared = os.path.join(d, "text.png")
        subprocess.run([CONVERT, path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                        "-negate", "-resize", f"{scale * 100}%", prepared], check=True)
        out = subprocess.run(["tesseract", prepared, "-", "--psm", "6"], capture_output=True, check=True).stdout
    return " ".join(out.decode(errors="replace").split())


def readings(path, box, scales=(3, 2, 4)):
    """What the screen shows in `box`, read by OCR at several sizes, one after the other (lazily):
    a glyph that tesseract misreads at one size it mostly reads right at another."""
    for scale in scales:
        yield read_text(path, box, scale)


def normalise(text):
    return re.sub(r"[^a-z0-9]+", " ", text.lower()).strip()


def shows_text(seen, wanted):
    """True when OCR output `seen` holds `wanted`, ignoring case, punctuation and spaces (OCR
    drops some between groups of digits)."""
    return normalise(wanted).replace(" ", "") in normalise(seen).replace(" ", "")


def find_text(path, box, wanted, scale=3):
    """Screen position of the centre of the words `wanted` inside `box` (x, y, w, h), read by
    OCR, or None when they are not shown there."""
    x, y, w, h = box
    want = normalise(wanted).split()
    with tempfile.TemporaryDirectory() as d:
        prepared = os.path.join(d, "text.png")
        subprocess.run([CONVERT, path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                        "-negate", "-resize", f"{scale * 100}%", prepared], check=True)
        out = subprocess.run(["tesseract", prepared, "-", "--psm", "11", "tsv"], capture_output=True,
                             check=True).stdout.decode(errors="replace")
    words = []
    for line in out.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        for part in normalise(f[11]).split():
            words.append((part, int(f[6]), int(f[7]), int(f[8]), int(f[9])))
    for i in range(len(words) - len(want) + 1):
        if all(words[i + k][0] == want[k] for k in range(len(want))):
            run = words[i:i + len(want)]
            left = min(r[1] for r in run)
            right = max(r[1] + r[3] for r in run)
            top = min(r[2] for r in run)
            bottom = max(r[2] + r[4] for r in run)
            return (x + (left + right) // (2 * scale), y + (top + bottom) // (2 * scale))
    return None
