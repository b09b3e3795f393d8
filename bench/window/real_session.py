#!/usr/bin/env python3
"""A live session between two real orvanel-desktop windows, measured on the viewer's X screen.

The end-to-end test's set-up (tests/e2e): a real orvanel-server on loopback, the host's and the
viewer's windows on two private Xvfb servers, driven with xdotool. screen_stamp paints the live
benchmark's clock strip on the host's screen and reads it back off the viewer's screen, where
the page has drawn the host's picture. For the Medium and the High preset, picked in the
session bar's Quality list, it prints the pictures a second shown against the host's rate and
the latency from the host's screen to the viewer's, with the CPU the viewer's processes took
meanwhile (its main process, WebKit's web and network processes); and the time from Accept to the first
picture on the viewer's screen, for the first session and for a few more after it.

Usage (as root): scripts/with-netns.sh /usr/bin/python3 bench/window/real_session.py --server PATH
  --desktop PATH --stamp PATH [--seconds 10] [--sessions 3] [--perf /usr/bin/perf] --out DIR
"""

import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing left behind in tests/e2e
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import two_windows as e2e  # noqa: E402
from desktop import Failure, find_text, read_text, shows_text, wait_for  # noqa: E402

PRESETS = [("high", "High", 20), ("medium", "Medium", 15)]  # in the order they are picked
STRIP_Y, BLOCK = 30, 1920 // 32  # the stamp's blocks on the 1920-wide host screen
EPOCH_MS = int(time.monotonic() * 1000) - 1000  # CLOCK_MONOTONIC, shared with screen_stamp


def now_ms():
    return int(time.monotonic() * 1000) - EPOCH_MS


def in_own_namespace():
    """True inside a namespace like the one scripts/with-netns.sh makes: not the namespace of
    the process that started us, and holding no interface but loopback and its veth pair."""
    try:
        own = os.readlink("/proc/self/ns/net") != os.readlink(f"/proc/{os.getppid()}/ns/net")
    except OSError:
        return False
    out = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True).stdout
    links = {line.split(":")[1].strip().split("@")[0] for line in out.splitlines() if line.strip()}
    return own and links == {"lo", "orv0", "orv1"} and bool(os.environ.get("ORVANEL_NETNS_ADDRS"))


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# What the viewer's processes are called in /proc/PID/stat (a name is cut at 15 characters).
PROCESS_KINDS = {"orvanel-desktop": "main", "WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def tree_pids(root):
    """`root` and every process under it, with their names; and every process's (name, parent,
    CPU seconds: user + system, all threads)."""
    stats = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            text = open(f"/proc/{entry}/stat").read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        stats[int(entry)] = (name, int(fields[1]), (int(fields[11]) + int(fields[12])) / CLOCK_TICKS)
    inside, grew = {root}, True
    while grew:
        more = {pid for pid, (_, ppid, _) in stats.items() if ppid in inside} - inside
        inside |= more
        grew = bool(more)
    return {pid: stats[pid][0] for pid in inside & stats.keys()}, stats


def process_cpu(root):
    """The CPU seconds of `root` and every process under it (see tree_pids), by kind: main,
    web, network, other."""
    names, stats = tree_pids(root)
    cpu = {"main": 0.0, "web": 0.0, "network": 0.0, "other": 0.0}
    for pid in names:
        name, _, seconds = stats[pid]
        cpu[PROCESS_KINDS.get(name, "other")] += seconds
    return cpu


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


class Bench(e2e.Run):
    def type_address(self, address):
        """Types the address once and gives the window up to 90 s to show all of it: on a loaded
        machine the page takes typed keys slowly, and typing again starts the field over."""
        v = self.viewer
        digits = address.replace(" ", "")
        seen = {}

        def shown():
            for text in e2e.readings(self.probe(v), self.region(v, e2e.ADDRESS_TEXT)):
                seen["text"] = text
                if "".join(c for c in text if c.isdigit()) == digits:
                    return True
            return False
        def some_digit():
            return shown() or any(c.isdigit() for c in seen.get("text", ""))
        # Keys that reach the page before the click has focused the field are lost: typed again
        # while the field shows no digit at all.
        for attempt in range(3):
            self.click_at(v, e2e.ADDRESS_FIELD)
            v.key("ctrl+a", "BackSpace")
            v.type(digits)
            try:
                wait_for("a digit in the address field", some_digit, timeout=30, interval=1.0)
                break
            except Failure:
                self.note(f"typing {address}, try {attempt + 1}: no digit arrived")
        try:
            wait_for(f"the address field to show {address}", shown, timeout=90, interval=1.0)
        except Failure:
            self.keep(v, "typed-address-FAILED")
            raise Failure(f"the address field never showed {address}; last read: {seen.get('text')!r}")

    def painter(self):
        """Starts the clock strip on the host's screen; returns once it paints."""
        p = self.procs.start("screen_stamp paint", [self.args.stamp, "paint", "--epoch-ms", str(EPOCH_MS)],
                             env=self.host.env(), stdout=subprocess.PIPE)
        ready, _, _ = select.select([p.stdout], [], [], 30)
        if not ready or p.stdout.readline().decode().strip() != "painting":
            raise Failure("screen_stamp could not paint the host's screen")
        return p

    def watch(self, points, seconds, first=False):
        """Runs the reader on the viewer's screen; returns its pictures (seen ms, latency ms) and
        how many of its polls found no readable stamp."""
        args = [self.args.stamp, "watch", "--epoch-ms", str(EPOCH_MS), "--seconds", str(seconds)]
        args += ["--first"] if first else []
        args += [f"{x},{y}" for x, y in points]
        r = subprocess.run(args, env=self.viewer.env(), capture_output=True, timeout=seconds + 30)
        if r.returncode != 0:
            raise Failure(f"screen_stamp watch: {r.stderr.decode(errors='replace').strip()}")
        pictures, polls, unreadable = [], 0, 0
        for line in r.stdout.decode().splitlines():
            f = line.split()
            if f[0] == "picture":
                pictures.append((int(f[1]), int(f[2])))
            elif f[0] == "polls":
                polls, unreadable = int(f[1]), int(f[3])
        return pictures, polls, unreadable

    def choose_quality(self, label):
        """Opens the session bar's Quality list with a click and clicks `label` in it."""
        v = self.viewer
        for attempt in range(3):
            current = ("Medium", "High", "Low")
            spot = None
            for name in current:
                spot = find_text(self.probe(v), self.region(v, e2e.SESSION_BAR), name)
                if spot:
                    break
            if not spot:
                raise Failure("no Quality list in the viewer's session bar")
            v.click(*spot)
            try:
                item = wait_for(f"{label!r} in the open Quality list",
                                lambda: find_text(self.probe(v), (0, 0) + v.size, label), timeout=10, interval=0.5)
            except Failure:
                self.note(f"the Quality list did not open (try {attempt + 1})")
                v.key("Escape")
                continue
            self.keep(v, f"quality-list-{label}")
            v.click(*item)
            self.wait_text(v, f"quality-{label}", e2e.SESSION_BAR, label, timeout=20)
            return
        raise Failure(f"could not pick {label} in the Quality list")

    def strip_points(self, tag):
        """Shows the marker blocks on the host's screen, waits for them on the viewer's and
        returns where the strip's 32 block centres show there."""
        self.host.run("display", "-window", "root",
                      e2e.background(os.path.join(self.tmp, "markers.ppm"), e2e.BLOCKS_A), check=False)

        def near(got, colour):
            return max(abs(a - b) for a, b in zip(got, colour)) <= 60

        def check():
            # The whole picture of the markers, not the last one with the strip: the strip's
            # place shows the background, and the magenta block's corners show magenta.
            path = self.probe(self.viewer)
            pic = e2e.Picture(path)
            mapping = self.canvas_map(pic)
            if not mapping:
                return None
            (_, (mx, my, mw, mh)), _ = e2e.BLOCKS_A
            inside = [(mx + 10, my + 10), (mx + mw - 10, my + mh - 10)]
            if not all(near(pic.at(*mapping(x, y)), e2e.MAGENTA) for x, y in inside):
                return None
            if not all(near(pic.at(*mapping(x, STRIP_Y)), e2e.BACKGROUND) for x in range(BLOCK // 2, 1920, BLOCK)):
                return None
            return path, mapping
        try:
            path, mapping = wait_for("the marker blocks on the viewer", check, timeout=60, interval=0.5)
        except Failure:
            self.keep(self.viewer, f"markers-{tag}-FAILED")
            raise
        self.keep(self.viewer, f"markers-{tag}", path)
        return [mapping(x, STRIP_Y) for x in range(BLOCK // 2, 1920, BLOCK)]

    def profile(self, preset):
        """With --perf: `perf record` of the viewer's processes while the pictures are counted,
        into DIR/perf-PRESET.data (read it with `perf report -i FILE --sort comm,dso,sym`)."""
        if not self.args.perf:
            return None
        names, _ = tree_pids(self.viewer_app.pid)
        out = os.path.join(self.args.out, f"perf-{preset}.data")
        return subprocess.Popen([self.args.perf, "record", "-q", "-F", "199", "-g", "-o", out, "-p",
                                 ",".join(str(pid) for pid in sorted(names))],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def end_profile(self, profile):
        if profile is None:
            return
        profile.send_signal(signal.SIGINT)
        try:
            profile.wait(timeout=60)
        except subprocess.TimeoutExpired:
            profile.kill()
            profile.wait()

    def measure(self, preset, label, rate):
        self.choose_quality(label)
        points = self.strip_points(preset)
        paint = self.painter()
        try:
            # Measured once the stamps show, and two seconds more for the preset to settle.
            got, _, _ = self.watch(points, 20, first=True)
            if not got:
                self.keep(self.viewer, f"{preset}-no-stamp-FAILED")
                raise Failure(f"no readable stamp on the viewer's screen at {label}")
            self.watch(points, 2)
            profile = self.profile(preset)
            cpu_before, wall_before = process_cpu(self.viewer_app.pid), time.monotonic()
            try:
                pictures, polls, unreadable = self.watch(points, self.args.seconds)
                cpu_after, wall = process_cpu(self.viewer_app.pid), time.monotonic() - wall_before
            finally:
                self.end_profile(profile)
            self.keep(self.viewer, f"{preset}-streaming")
            self.keep(self.host, f"{preset}-streaming")
        finally:
            self.procs.stop(paint)
        lat = [p[1] for p in pictures]
        result = {"preset": label, "sent": rate, "shown": len(pictures) / self.args.seconds,
                  "median": round(statistics.median(lat)) if lat else None, "p95": percentile(lat, 95) if lat else None,
                  "polls": polls, "unreadable": unreadable, "points": points,
                  "cpu": {k: (cpu_after[k] - cpu_before[k]) / wall for k in cpu_after}}
        gaps = [b[0] - a[0] for a, b in zip(pictures, pictures[1:])]
        self.note(f"{label}: shown {result['shown']:.1f} a second of {rate} sent, latency median {result['median']} ms"
                  f" p95 {result['p95']} ms, gaps between pictures max {max(gaps) if gaps else '-'} ms, "
                  f"{unreadable} of {polls} polls unreadable")
        self.note(f"{label}: the viewer's CPU, cores: {cpu_text(result['cpu'])}")
        return result

    def accept_timed(self, watch_args):
        """Accepts the incoming session on the host with a click while screen_stamp (`watch_args`)
        watches the viewer's screen; returns the ms from the click to what it saw."""
        self.wait_text(self.host, "incoming", e2e.OVERLAY, "wants to control this computer")
        x, y, _ = wait_for("Accept on the host", lambda: self.find_colour(self.host, e2e.ACCENT, e2e.OVERLAY),
                           timeout=60, interval=0.5)
        watcher = subprocess.Popen([self.args.stamp] + watch_args, env=self.viewer.env(), stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        try:
            self.host.xdotool("mousemove", "--sync", str(int(x)), str(int(y)))
            clicked = now_ms()
            self.host.xdotool("click", "1")
            out, _ = watcher.communicate(timeout=60)
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait(timeout=10)
        seen = [line.split() for line in out.decode().splitlines() if line.split()[0] in ("picture", "appeared")]
        if not seen:
            raise Failure("no picture on the viewer's screen within 30 s of Accept")
        return int(seen[0][1]) - clicked

    def startup(self, address, points):
        """One more session: Accept to the first stamp on the viewer's screen, in ms."""
        self.connect(address)
        paint = self.painter()
        try:
            took = self.accept_timed(["watch", "--epoch-ms", str(EPOCH_MS), "--seconds", "30", "--first"] +
                                     [f"{px},{py}" for px, py in points])
        finally:
            self.procs.stop(paint)
        self.keep(self.viewer, "session-again")
        self.disconnect_both_home()
        return took

    def main(self):
        if not in_own_namespace():
            raise Failure("run it inside scripts/with-netns.sh (a private network namespace)")
        self.note("load average at the start: " + " ".join(open("/proc/loadavg").read().split()[:3]))
        self.start_server()
        self.host = e2e.Display(self.procs, "host", e2e.HOST_SIZE)
        self.viewer = e2e.Display(self.procs, "viewer", e2e.VIEWER_SIZE)
        self.host.run("display", "-window", "root",
                      e2e.background(os.path.join(self.tmp, "markers.ppm"), e2e.BLOCKS_A), check=False)
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_desktop(self.viewer, "viewer")
        address = self.address_of(self.host)
        self.note(f"host address {address}")

        # The first session: Accept to the first picture with the magenta block on the viewer's
        # screen (the strip's place on it is not known yet).
        self.connect(address)
        x, y, w, h = self.region(self.viewer, e2e.WINDOW)
        first = self.accept_timed(["appear", "--epoch-ms", str(EPOCH_MS), "--seconds", "30",
                                   "--box", f"{x},{y},{w},{h}", "--colour", "255,0,255"])
        self.note(f"first session: picture on the viewer {first} ms after Accept")
        self.wait_picture("first-picture")
        self.wait_text(self.viewer, "connected", e2e.SESSION_BAR, "Connected to " + address)
        if shows_text(read_text(self.probe(self.viewer), self.region(self.viewer, e2e.HEADER)), "relayed"):
            raise Failure("the session went through the relay, not the direct path")

        results = {}
        for preset, label, rate in PRESETS:
            results[preset] = self.measure(preset, label, rate)
        self.disconnect_both_home()

        starts = []
        for _ in range(self.args.sessions):
            starts.append(self.startup(address, results["medium"]["points"]))
            self.note(f"Accept to the first picture on the viewer's screen: {starts[-1]} ms")
        self.report(results, first, starts)

    def report(self, results, first, starts):
        load = open("/proc/loadavg").read().split()[:3]
        cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                   "?")
        self.note(f"machine: {os.cpu_count()} processors, {cpu}, load average {' '.join(load)}")
        self.note("preset | sent / s | shown / s | latency median / p95 | unreadable polls | "
                  "viewer CPU, cores: main + web + network (+ other) = all")
        for preset in ("medium", "high"):
            r = results[preset]
            self.note(f"{r['preset']} | {r['sent']} | {r['shown']:.1f} | {r['median']} / {r['p95']} ms | "
                      f"{r['unreadable']} of {r['polls']} | {cpu_text(r['cpu'])}")
        later = (f", later sessions {', '.join(str(s) for s in starts)} ms (median {statistics.median(starts):.0f})"
                 if starts else "")
        self.note(f"Accept -> first picture on the viewer's screen: first session {first} ms{later}")


def cpu_text(cpu):
    other = f" + {cpu['other']:.2f}" if cpu["other"] >= 0.005 else ""
    return (f"{cpu['main']:.2f} + {cpu['web']:.2f} + {cpu['network']:.2f}{other} = "
            f"{sum(cpu.values()):.2f}")


def parse():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--stamp", required=True)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--sessions", type=int, default=3)
    ap.add_argument("--out", required=True)
    ap.add_argument("--perf", metavar="PATH", help="perf, to profile the viewer's processes while pictures are counted")
    a = ap.parse_args()
    if not 1 <= a.seconds <= 120 or not 0 <= a.sessions <= 20:
        ap.error("--seconds is 1-120, --sessions 0-20")
    return a


if __name__ == "__main__":
    run = Bench(parse())
    status = 0
    try:
        run.main()
    except Exception as e:  # noqa: BLE001 - every failure is reported the same way
        run.note(f"FAILED: {type(e).__name__}: {e}")
        run.leave_evidence()
        status = 1
    finally:
        run.procs.stop_all()
    sys.exit(status)
