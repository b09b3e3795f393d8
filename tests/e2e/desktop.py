"""The pieces of the end-to-end run: X servers, screenshots, the connection service and the
desktop program, each started as a real process and stopped when the run ends.

The window is read through its accessibility tree (accessible.py, over AT-SPI on a D-Bus
session bus of each display's own): a text and its place on the screen come from the page
itself, in a fraction of a second even on a loaded machine. Each screenshot is taken straight
from the X server and remembered with its display, so read_text and find_text on a screenshot
answer from the tree read with it; OCR of the small region asked for (tesseract on one thread)
serves a screenshot of unknown origin and a display whose tree cannot be read: each such reading
is counted and logged, and require_tree fails a run that never read a tree."""

import atexit
import hashlib
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
except ImportError as e:  # pragma: no cover - a clear word instead of a traceback deep in a step
    raise SystemExit("the end-to-end helpers need numpy: Debian's python3-numpy, run by /usr/bin/python3") from e

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from screen_capture import ScreenCapture, png  # noqa: E402

CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else (shutil.which("convert") or "convert")
# The accessibility reader needs Debian's python3-gi with AT-SPI's typelib.
READER_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "python3"
# OpenMP's threads spin for a core each: on a loaded machine a read with them takes tens of
# seconds, on one thread a fraction of one.
ONE_THREAD = {"OMP_THREAD_LIMIT": "1", "MAGICK_THREAD_LIMIT": "1"}


class Failure(Exception):
    pass


def wait_for(what, check, timeout=60.0, interval=0.25):
    """Polls check() until it returns something truthy; fails with `what` after `timeout` s. The
    wait ends only after a check that began once the time was up, so a slow check (a loaded
    machine) never makes it miss what the screen showed by then."""
    end = time.monotonic() + timeout
    last = None
    while True:
        began = time.monotonic()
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
        if began > end:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}" + (f" ({err})" if err else ""))
        time.sleep(interval)


class Processes:
    """Every process of the run; stopped in reverse order of start."""

    def __init__(self):
        self.procs = []

    def start(self, name, args, env=None, stdout=None, stderr=None, stdin=subprocess.DEVNULL):
        p = subprocess.Popen(args, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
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


class _Shot:
    """What is known of a screenshot this process took: its display, its pixels and, once asked
    for, the accessibility tree read right after it."""

    def __init__(self, display, rgb, stamp):
        self.display, self.rgb, self.stamp = display, rgb, stamp
        self.nodes = None


_SHOTS = {}  # path -> _Shot, for the screenshots of this run that are still where they were taken
_OCR_CACHE = {}  # (pixels' digest, mode, scale) -> tesseract's output: an unchanged region is read once


def _stamp(path):
    st = os.stat(path)
    return (st.st_mtime_ns, st.st_size)


def moved(old, new):
    """Tells the helpers that the screenshot at `old` now lies at `new` (os.replace keeps its
    stamp): what was read with it stays known."""
    s = _SHOTS.pop(os.path.abspath(old), None)
    if s is not None:
        _SHOTS[os.path.abspath(new)] = s


def _shot_of(path):
    """The screenshot taken at `path` by Display.shot, or None (another file, or one changed since)."""
    s = _SHOTS.get(os.path.abspath(path))
    if s is None:
        return None
    try:
        if _stamp(path) == s.stamp:
            return s
    except OSError:
        pass
    _SHOTS.pop(os.path.abspath(path), None)
    return None


# This process's reads of a tree, the displays read by OCR once no tree could be had, and the
# readings made by OCR in place of a tree ("ocr": what each reading was of).
READS = {"count": 0, "failed": 0, "seconds": 0.0, "longest": 0.0, "slow": [], "by_ocr": [], "ocr": {}}
SLOW_READ = 5.0  # seconds: a read that took longer is named in the summary


def _stderr_log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


LOG = [_stderr_log]  # where the helpers say what a reader should know; set_log replaces it


def set_log(note):
    """Sends the helpers' notes (a fallback to OCR, say) to `note` (a function of one text)."""
    LOG[0] = note


def _ocr_in_place_of_tree(path):
    """Counts one reading of the screenshot at `path` made by OCR because no tree came with it;
    the first for each display (or file of unknown origin) is logged."""
    shot = _shot_of(path)
    who = f"the {shot.display.name}" if shot is not None else f"{os.path.basename(path)} (not a screenshot of this run)"
    first = who not in READS["ocr"]
    READS["ocr"][who] = READS["ocr"].get(who, 0) + 1
    if first:
        LOG[0](f"{who} read by OCR: no accessibility tree to read it from")


def read_summary():
    """How many accessibility trees were read, how long a read took on average and at most, and
    when the slow ones were made; how many readings were made by OCR in place of a tree."""
    n = READS["count"]
    mean = READS["seconds"] / n if n else 0.0
    slow = "".join(f"; {took:.1f} s on the {who} at {at}" for at, who, took in READS["slow"][:20])
    ocr = "".join(f"; the {who} read by OCR, its tree not to be had" for who in READS["by_ocr"])
    fallback = "".join(f"; {count} readings of {who} by OCR in place of its tree" for who, count in READS["ocr"].items())
    return (f"{n} reads of the window's accessibility tree ({READS['failed']} failed), "
            f"{mean:.2f} s on average, {READS['longest']:.2f} s at most{slow}{ocr}{fallback}")


def require_tree():
    """Fails a run in which the accessibility tree was never read: its checks were all made by
    OCR, which reads what the tree would have said only roughly."""
    if READS["count"] - READS["failed"] <= 0:
        raise Failure("the window's accessibility tree was never read (" + read_summary() + ")")


def run_to_end(run, before_stop=None):
    """Runs an end-to-end run's `main` and exits with its status. A check that failed, a run that
    never read the accessibility tree, or any error fails it, and leaves the evidence; the tree's
    summary is noted and every process stopped whatever happened (`before_stop` first)."""
    status = 0
    try:
        run.main()
        findings = getattr(run, "findings", [])
        if findings:
            raise Failure(f"{len(findings)} check(s) failed: " + "; ".join(findings))
        require_tree()
        run.note("passed")
    except Exception as e:  # noqa: BLE001 - every failure is reported the same way
        run.note(f"FAILED: {type(e).__name__}: {e}")
        run.leave_evidence()
        status = 1
    finally:
        run.note(read_summary())
        if before_stop is not None:
            before_stop()
        run.procs.stop_all()
    sys.exit(status)


class Accessible:
    """The accessibility reader of one display (accessible.py), started on first use and kept."""

    STARTS = 3  # readers that die before their first answer, after which the display is read by OCR

    def __init__(self, display):
        self.display = display
        self.proc = None
        self.answered = False
        self.dead_starts = 0

    def nodes(self, timeout=60.0):
        """The programs' accessibility nodes now (see accessible.py); raises on a failed read."""
        began = time.monotonic()
        try:
            nodes = self._read(timeout)
        except Exception:
            READS["failed"] += 1
            raise
        finally:
            took = time.monotonic() - began
            READS["count"] += 1
            READS["seconds"] += took
            READS["longest"] = max(READS["longest"], took)
            if took > SLOW_READ:
                READS["slow"].append((time.strftime("%H:%M:%S"), self.display.name, took))
        return nodes

    def _read(self, timeout):
        if self.proc is None or self.proc.poll() is not None:
            self.proc = self.display.procs.start(
                f"accessibility reader ({self.display.name})", [READER_PYTHON, os.path.join(HERE, "accessible.py")],
                env=self.display.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        p = self.proc
        died = False
        try:
            p.stdin.write(b"tree\n")
            p.stdin.flush()
            ready, _, _ = select.select([p.stdout], [], [], timeout)
            line = p.stdout.readline() if ready else b""
            died = bool(ready) and not line  # its output closed: it is ending
        except OSError:  # the reader is gone
            line, died = b"", True
        if not line:
            self.display.procs.stop(p)
            self.proc = None
            if died and not self.answered:
                self.dead_starts += 1
                if self.dead_starts >= self.STARTS:
                    # No accessibility bus to be had here (at-spi2-core missing, say): OCR from now on.
                    self.display.accessible = None
                    READS["by_ocr"].append(self.display.name)
                    LOG[0](f"the accessibility reader of the {self.display.name} ended {self.STARTS} times "
                           "without an answer: its window is read by OCR from now on")
                raise RuntimeError(f"the accessibility reader of the {self.display.name} ended without an answer")
            raise RuntimeError(f"the accessibility tree of the {self.display.name} was not read in {timeout:.0f} s")
        self.answered = True
        answer = json.loads(line)
        if "error" in answer:
            raise RuntimeError(f"the accessibility tree of the {self.display.name}: {answer['error']}")
        return answer["nodes"]


class Display:
    """One private Xvfb, its own D-Bus session bus (which the programs on it and the
    accessibility reader share), and the X tools run against it."""

    def __init__(self, procs, name, size):
        self.procs = procs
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
        # Keys are typed as taps. A tap whose release a loaded machine holds back past the
        # autorepeat delay would otherwise come out several times, from this X server's repeat.
        subprocess.run(["xset", "-display", self.display, "r", "off"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The accessibility bus puts its socket in the runtime directory, named by display
        # number only (~/.cache/at-spi/bus_0 without one): a directory of this display's own keeps
        # an earlier display of the same number, or another run's, from taking it away.
        self.runtime_dir = tempfile.mkdtemp(prefix=f"orvanel-e2e-{name}-")
        atexit.register(shutil.rmtree, self.runtime_dir, True)
        self.bus = self._start_bus()
        self.accessible = Accessible(self) if self.bus else None
        if not self.bus:
            READS["by_ocr"].append(name)
            LOG[0](f"no session bus for the {name} (dbus-daemon missing?): its window is read by OCR")
        self._capture = None

    def _start_bus(self):
        """A session bus for this display's programs, or None where dbus-daemon is missing (the
        window is then read by OCR)."""
        if not shutil.which("dbus-daemon"):
            return None
        r, w = os.pipe()
        # The bus starts the accessibility bus on first use, for this display: so it gets the display.
        env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime_dir)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--print-address={w}"],
                             env=env, pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
        p.orv_name = f"dbus-daemon ({self.name})"
        self.procs.procs.append(p)
        os.close(w)
        with os.fdopen(r) as f:
            address = f.readline().strip()
        return address or None

    def env(self, **extra):
        e = dict(os.environ)
        e.pop("WAYLAND_DISPLAY", None)
        e.pop("XDG_SESSION_TYPE", None)
        e.pop("AT_SPI_BUS_ADDRESS", None)
        e.pop("NO_AT_BRIDGE", None)
        e["DISPLAY"] = self.display
        e["XDG_RUNTIME_DIR"] = self.runtime_dir
        if self.bus:
            e["DBUS_SESSION_BUS_ADDRESS"] = self.bus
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
        # xdotool's --sync waits for the pointer to move, about 15 s when it is there already
        # (a second click on the same button): only a move that moves it is waited for.
        here = dict(line.split("=", 1) for line in self.xdotool("getmouselocation", "--shell").splitlines())
        if (here.get("X"), here.get("Y")) != (str(round(float(x))), str(round(float(y)))):
            self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    def type(self, text):
        self.xdotool("type", "--delay", "60", text)

    def key(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def grab(self):
        """The whole screen now, as an RGB array (height, width, 3), read from the X server."""
        if self._capture is None:
            self._capture = ScreenCapture(self.display, self.size, self.name)
        return self._capture.grab()

    def shot(self, path, tree=True):
        """The whole screen as PNG; returns the path. The pixels stay known to Picture(path), and
        read_text and find_text on the path read this display's accessibility tree: read just
        before the pixels (so the screenshot shows what was read, the page painting what its tree
        holds), or, with tree=False for a look at pixels alone, when first asked for."""
        nodes = self.nodes() if tree else None
        rgb = self.grab()
        with open(path, "wb") as f:
            f.write(png(rgb))
        shot = _SHOTS[os.path.abspath(path)] = _Shot(self, rgb, _stamp(path))
        shot.nodes = nodes
        return path

    def nodes(self):
        """The accessibility tree of the programs on this display (see accessible.py), or None
        where it cannot be read at all (no session bus)."""
        return self.accessible.nodes() if self.accessible else None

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
        shot = _shot_of(path)
        if shot is not None:
            self.rgb = shot.rgb
        else:
            out = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True, check=True,
                                 env=dict(os.environ, **ONE_THREAD)).stdout
            m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", out)
            if not m:
                raise Failure(f"cannot read {path}")
            w, h = int(m.group(1)), int(m.group(2))
            self.rgb = np.frombuffer(out, dtype=np.uint8, count=w * h * 3, offset=m.end()).reshape(h, w, 3)
        self.h, self.w = self.rgb.shape[:2]

    @property
    def data(self):
        return self.rgb.tobytes()

    def at(self, x, y):
        return tuple(int(c) for c in self.rgb[int(y), int(x)])

    def find(self, colour, tolerance=48, box=None, step=2):
        """Centre and count of the pixels within `tolerance` of `colour` (per channel)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0, x1, y1 = max(0, x0), max(0, y0), min(self.w, x1), min(self.h, y1)
        part = self.rgb[y0:y1:step, x0:x1:step].astype(np.int16)
        near = (np.abs(part - np.array(colour, dtype=np.int16)) <= tolerance).all(axis=2)
        ys, xs = np.nonzero(near)
        if len(xs) == 0:
            return None
        return (x0 + xs.mean() * step, y0 + ys.mean() * step, len(xs) * step * step)


def _inside(node, box):
    """True when the centre of a node on the screen lies inside `box` (x, y, w, h)."""
    b = node.get("box")
    if not b or b[2] <= 0 or b[3] <= 0:
        return False
    cx, cy = b[0] + b[2] / 2, b[1] + b[3] / 2
    return box[0] <= cx < box[0] + box[2] and box[1] <= cy < box[1] + box[3]


def _nodes_of(path):
    """The accessibility tree read with the screenshot at `path`, or None when there is none to
    read (a file not taken by Display.shot, or a display without a session bus)."""
    shot = _shot_of(path)
    if shot is None or shot.display.accessible is None:
        return None
    if shot.nodes is None:
        shot.nodes = shot.display.nodes()
    return shot.nodes


def _leaves(nodes, box):
    """The texts shown inside `box`, each once: a node's text unless the node around it holds
    it already, or, for a control without text, its name (its label)."""
    out = []
    for n in nodes:
        if not _inside(n, box):
            continue
        up = nodes[n["parent"]] if n["parent"] >= 0 else None
        if n["text"].strip():
            if not (up and up["embeds"] and _inside(up, box)):
                out.append(n["text"])
        elif n["name"].strip() and n["role"] not in ("document web", "frame", "application", "heading"):
            out.append(n["name"])
    return out


def _ocr_input(path, box, scale):
    """The region `box` of the screenshot at `path`, grey, inverted (dark text on light) and
    enlarged `scale` times, as a PGM image for tesseract."""
    x, y, w, h = box
    rgb = Picture(path).rgb[max(0, y):y + h, max(0, x):x + w]
    grey = 255 - rgb.max(axis=2)
    if scale > 1:
        grey = np.repeat(np.repeat(grey, scale, axis=0), scale, axis=1)
        # A little smoothing, so the enlarged glyphs' edges are not stairs.
        g = grey.astype(np.uint16)
        g[1:-1, 1:-1] = (g[:-2, 1:-1] + g[2:, 1:-1] + g[1:-1, :-2] + g[1:-1, 2:] + 4 * g[1:-1, 1:-1]) // 8
        grey = g.astype(np.uint8)
    gh, gw = grey.shape
    return f"P5 {gw} {gh} 255\n".encode() + grey.tobytes()


def _tesseract(path, box, scale, *mode):
    image = _ocr_input(path, box, scale)
    key = (hashlib.blake2b(image, digest_size=16).digest(), mode, scale)
    if key not in _OCR_CACHE:
        if len(_OCR_CACHE) > 512:
            _OCR_CACHE.clear()
        out = subprocess.run(["tesseract", "stdin", "-", *mode], input=image, capture_output=True, check=True,
                             timeout=120, env=dict(os.environ, **ONE_THREAD)).stdout
        _OCR_CACHE[key] = out.decode(errors="replace")
    return _OCR_CACHE[key]


def read_text(path, box, scale=3):
    """What the screen shows in `box` (x, y, w, h) as text, words joined by spaces: from the
    accessibility tree read with the screenshot, else read by OCR."""
    nodes = _nodes_of(path)
    if nodes is not None:
        return " ".join(" ".join(_leaves(nodes, box)).split())
    _ocr_in_place_of_tree(path)
    return " ".join(_tesseract(path, box, scale, "--psm", "6").split())


def readings(path, box, scales=(3, 2, 4)):
    """What the screen shows in `box`, read one way after the other (lazily): once from the
    accessibility tree; by OCR at several sizes, since a glyph that tesseract misreads at one
    size it mostly reads right at another."""
    if _nodes_of(path) is not None:
        yield read_text(path, box)
        return
    for scale in scales:
        yield read_text(path, box, scale)


def normalise(text):
    return re.sub(r"[^a-z0-9]+", " ", text.lower()).strip()


def shows_text(seen, wanted):
    """True when the text `seen` holds `wanted`, ignoring case, punctuation and spaces (OCR
    drops some between groups of digits)."""
    return normalise(wanted).replace(" ", "") in normalise(seen).replace(" ", "")


def find_text(path, box, wanted, scale=3):
    """Screen position of the centre of the words `wanted` inside `box` (x, y, w, h), or None
    when they are not shown there: the smallest node of the accessibility tree whose text (or
    name) holds them, else the words as read by OCR."""
    nodes = _nodes_of(path)
    if nodes is not None:
        want = " " + normalise(wanted) + " "
        best = None
        for n in nodes:
            if not _inside(n, box):
                continue
            if any(want in " " + normalise(t) + " " for t in (n["text"], n["name"]) if t):
                x, y, w, h = n["box"]
                if best is None or w * h < best[2] * best[3]:
                    best = (x, y, w, h)
        return (best[0] + best[2] // 2, best[1] + best[3] // 2) if best else None
    _ocr_in_place_of_tree(path)
    x, y, w, h = box
    want = normalise(wanted).split()
    out = _tesseract(path, box, scale, "--psm", "11", "tsv")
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


def ocr_readings(path, box, scales=(3, 2, 4)):
    """What the screenshot shows in `box` as OCR reads it, at one size after the other (lazily):
    for what a person sees but the accessibility tree leaves out (the page under an open
    overlay is inert, so its texts are not in the tree while they still show)."""
    for scale in scales:
        yield " ".join(_tesseract(path, box, scale, "--psm", "6").split())
