#!/usr/bin/env python3
"""Two orvanel-desktop windows on two X servers meet through a real orvanel-server, driven with
xdotool as a person would: read the host's address from its window, connect, accept, watch,
control, move the clipboard, disconnect, reconnect from the recent card, use unattended access,
lose the host, and fall back to the relay after some seconds once the direct path drops every
packet. Each step leaves a screenshot in the output directory. Runs inside scripts/with-netns.sh
(its veth addresses carry the direct path).

Usage: two_windows.py --server PATH --desktop PATH --out DIR
"""

import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DROP_DIRECT = os.path.join(HERE, "..", "..", "scripts", "netns-drop-direct.sh")
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, HERE)
from desktop import (Display, Failure, Picture, Processes, find_text, read_text, readings,  # noqa: E402
                     moved, set_log, shows_text, wait_for)
from desktop import run_to_end  # noqa: E402

HOST_SIZE = (1920, 1080)
VIEWER_SIZE = (1600, 1000)
# The host's known content: a full-screen background with marker blocks around the program's
# window (1120x760, which the X server without a window manager centres: 400,160 to 1520,920).
MAGENTA, YELLOW, CYAN = (255, 0, 255), (255, 255, 0), (0, 255, 255)
BACKGROUND = (40, 40, 40)
BLOCKS_A = [(MAGENTA, (1560, 40, 320, 220)), (YELLOW, (40, 940, 520, 120))]
BLOCKS_B = BLOCKS_A + [(CYAN, (1000, 940, 400, 120))]
CYAN_SPOTS = [(1560, 850, 320, 180), (640, 940, 300, 120), (40, 300, 300, 300)]
RECORDER = (1560, 420, 320, 380)  # the xev window that records what reaches the host's X server

# Regions of the program's window (x, y, w, h from its top left corner), where the texts looked
# for are read.
WINDOW = (0, 0, 1120, 760)
HEADER = (0, 0, 1120, 70)
HOME_LEFT = (30, 95, 550, 175)
OVERLAY = (345, 270, 430, 230)
SESSION_BAR = (0, 60, 1120, 200)
RECENTS = (600, 425, 490, 305)  # the right column's lower card
ADDRESS_TEXT = (626, 248, 326, 46)  # inside the address field
UNATTENDED_PASS_TEXT = (78, 448, 450, 40)  # inside the unattended password field
PASSWORD_TEXT = (626, 332, 450, 40)  # inside the Connect card's password field
# Controls of the Home screen (centres, from the window's top left corner). Home has two
# columns: This computer with the unattended-access panel on the left, Connect above Recent
# sessions on the right.
ADDRESS_FIELD = (790, 270)
CONNECT = (1012, 270)
PASSWORD_FIELD = (842, 352)
UNATTENDED_ON = (84, 355)
UNATTENDED_PASS = (206, 468)
UNATTENDED_SAVE = (419, 519)
ACCENT, DANGER = (0x3b, 0x9e, 0xff), (0xe2, 0x5b, 0x5b)


def background(path, blocks):
    w, h = HOST_SIZE
    row = bytes(BACKGROUND) * w
    rows = [bytearray(row) for _ in range(h)]
    for colour, (x, y, bw, bh) in blocks:
        for yy in range(y, y + bh):
            rows[yy][x * 3:(x + bw) * 3] = bytes(colour) * bw
    with open(path, "wb") as f:
        f.write(f"P6 {w} {h} 255\n".encode())
        for r in rows:
            f.write(r)
    return path


class Run:
    def __init__(self, args):
        self.args = args
        self.out = args.out
        os.makedirs(self.out, exist_ok=True)
        for old in os.listdir(self.out):
            if old.endswith(".png"):
                os.remove(os.path.join(self.out, old))
        self.tmp = tempfile.mkdtemp(prefix="orvanel-e2e-")
        self.procs = Processes()
        self.step_no = 0
        self.origin = {}
        self.findings = []
        self.spot = 0
        self.log = open(os.path.join(self.out, "run.log"), "w")
        set_log(self.note)

    def note(self, text):
        line = f"[{time.strftime('%H:%M:%S')}] {text}"
        print(line, flush=True)
        self.log.write(line + "\n")
        self.log.flush()

    def keep(self, display, name, path=None):
        """Leaves a screenshot of the step (the given one, or a fresh one) in the output."""
        self.step_no += 1
        final = os.path.join(self.out, f"{self.step_no:02d}-{display.name}-{name}.png")
        if path:
            os.replace(path, final)
            moved(path, final)
        else:
            display.shot(final, tree=False)
        # In the log only: when each step was done, to see where a slow run spent its time.
        self.log.write(f"[{time.strftime('%H:%M:%S')}] step {os.path.basename(final)}\n")
        self.log.flush()
        return final

    def leave_evidence(self):
        """After a failure: both screens, whether each program registered, and what every thread
        of both programs was doing (the programs themselves write no log)."""
        for display in (getattr(self, "host", None), getattr(self, "viewer", None)):
            if display:
                try:
                    self.keep(display, "at-failure")
                except Exception as e:  # noqa: BLE001 - evidence is best effort
                    self.note(f"no screenshot of the {display.name}: {e}")
        for display in (getattr(self, "host", None), getattr(self, "viewer", None)):
            if display and display.accessible:
                out = os.path.join(self.out, f"{display.name}-tree.json")
                try:
                    with open(out, "w") as f:
                        json.dump(display.nodes(), f, indent=1)
                    self.note(f"the {display.name}'s accessibility tree: {out}")
                except Exception as e:  # noqa: BLE001 - evidence is best effort
                    self.note(f"no accessibility tree of the {display.name}: {e}")
        if getattr(self, "server_log", None):
            self.note("registered in this run: " + ", ".join(self.handed_out()))
        for who in ("host", "viewer"):
            p = getattr(self, f"{who}_app", None)
            if not p or p.poll() is not None:
                self.note(f"the {who}'s program is not running")
                continue
            out = os.path.join(self.out, f"{who}-threads.txt")
            try:
                with open(out, "w") as f:
                    subprocess.run(["gdb", "-batch", "-nx", "-p", str(p.pid), "-ex", "thread apply all bt"],
                                   stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)
                self.note(f"the {who}'s threads: {out}")
            except (OSError, subprocess.TimeoutExpired) as e:
                self.note(f"no thread dump of the {who}: {e}")

    def probe(self, display, tree=True):
        """A screenshot to check (with the accessibility tree read with it, unless tree=False
        for a look at its pixels alone)."""
        return display.shot(os.path.join(self.tmp, f"probe-{display.name}.png"), tree=tree)

    def region(self, display, rel):
        wx, wy = self.origin[display.name]
        return (wx + rel[0], wy + rel[1], rel[2], rel[3])

    # ---- the parts ----------------------------------------------------------------------------

    def start_server(self):
        self.server_log = os.path.join(self.out, "server.log")
        log = open(self.server_log, "a")
        self.server_log_start = log.tell()
        self.server = self.procs.start("orvanel-server", [self.args.server, "--listen", "127.0.0.1", "--port", "0"],
                                       stdout=subprocess.PIPE, stderr=log)
        line = self.server.stdout.readline().decode()
        m = re.search(r"(ws://127\.0\.0\.1:\d+/ws)", line)
        if not m:
            raise Failure(f"orvanel-server did not report where it listens: {line!r}")
        self.url = m.group(1)
        self.note(f"server at {self.url}")

    def start_desktop(self, display, who):
        home = os.path.join(self.tmp, who)
        os.makedirs(home, exist_ok=True)
        env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), ORVANEL_SERVER=self.url,
                          ORVANEL_STUN="")
        log = open(os.path.join(self.out, f"{who}.log"), "a")
        p = self.procs.start(f"orvanel-desktop ({who})", [self.args.desktop], env=env, stdout=log, stderr=log)
        wid = wait_for(f"the {who}'s window", lambda: display.run("xdotool", "search", "--onlyvisible", "--name",
                                                                    "^Orvanel$", check=False).split())
        geo = display.xdotool("getwindowgeometry", wid[0].decode())
        m = re.search(r"Position: (\d+),(\d+)", geo)
        self.origin[display.name] = (int(m.group(1)), int(m.group(2)))
        return p

    def wait_text(self, display, name, rel, wanted, timeout=60, read=readings):
        """Waits until the window shows `wanted` inside the region `rel` (as `read` reads it:
        the accessibility tree where it can); keeps that screenshot."""
        seen = {}

        def check():
            path = self.probe(display)
            for text in read(path, self.region(display, rel)):
                seen["text"] = text
                if shows_text(text, wanted):
                    return path
            return None
        try:
            path = wait_for(f"{wanted!r} on the {display.name}", check, timeout=timeout, interval=1.0)
        except Failure as e:
            self.keep(display, name + "-FAILED")
            raise Failure(f"{e}; last read: {seen.get('text')!r}")
        return self.keep(display, name, path)

    def wait_masked(self, display, name, rel, typed, timeout=60):
        """Waits until the password field inside `rel` shows one dot for each character of
        `typed`, and never the text itself; keeps that screenshot."""
        seen = {}

        def check():
            path = self.probe(display)
            for text in readings(path, self.region(display, rel)):
                seen["text"] = text
                if shows_text(text, typed):
                    raise Failure(f"the password field shows its text: {text!r}")
                if sum(text.count(dot) for dot in "\u2022\u25cf\u2219") == len(typed):
                    return path
            return None
        try:
            path = wait_for(f"{len(typed)} dots in the password field on the {display.name}", check,
                            timeout=timeout, interval=1.0)
        except Failure as e:
            self.keep(display, name + "-FAILED")
            raise Failure(f"{e}; last read: {seen.get('text')!r}")
        return self.keep(display, name, path)

    def click_text(self, display, wanted, rel=WINDOW, dy=0, timeout=60):
        """Clicks the words `wanted` (or `dy` pixels below them, for a field under its label) once
        the window shows them inside the region `rel`."""
        def check():
            return find_text(self.probe(display), self.region(display, rel), wanted)
        try:
            x, y = wait_for(f"{wanted!r} to click on the {display.name}", check, timeout=timeout, interval=1.0)
        except Failure:
            self.keep(display, "click-" + wanted.replace(" ", "-") + "-FAILED")
            raise
        display.click(x, y + dy)

    def click_at(self, display, rel):
        wx, wy = self.origin[display.name]
        display.click(wx + rel[0], wy + rel[1])

    def find_colour(self, display, colour, rel):
        """Where the window shows a button of `colour` (the page's accent or danger colour) inside
        `rel`: (x, y, pixels), or None."""
        x, y, w, h = self.region(display, rel)
        found = Picture(self.probe(display, tree=False)).find(colour, tolerance=12, box=(x, y, x + w, y + h))
        return found if found and found[2] > 300 else None

    def click_colour(self, display, what, colour, rel):
        """Clicks the button of `colour` inside `rel`."""
        try:
            x, y, _ = wait_for(f"{what} on the {display.name}", lambda: self.find_colour(display, colour, rel),
                               timeout=60, interval=0.5)
        except Failure:
            self.keep(display, what.replace(" ", "-") + "-FAILED")
            raise
        display.click(int(x), int(y))

    def handed_out(self):
        """The addresses the service handed out in this run, in order."""
        with open(self.server_log, errors="replace") as f:
            f.seek(self.server_log_start)
            return re.findall(r"registered as (\d{9})", f.read())

    def address_of(self, display):
        """The address the window shows under "Your address"."""
        seen = {}

        def shown():
            # An address the service handed out in this run: a misread digit is not taken for
            # another address (the screen is read again, at other sizes, instead).
            handed_out = set(self.handed_out())
            for text in readings(self.probe(display), self.region(display, HOME_LEFT)):
                seen["text"] = text
                for m in re.finditer(r"(?<!\d)(\d{3}) ?(\d{3}) ?(\d{3})(?!\d)", text):
                    if "".join(m.groups()) in handed_out:
                        return " ".join(m.groups())
            return None
        try:
            first = wait_for(f"the {display.name}'s address", shown, timeout=120, interval=0.5)
            again = wait_for(f"the {display.name}'s address read again", shown, timeout=30, interval=0.5)
        except Failure as e:
            self.keep(display, "address-FAILED")
            raise Failure(f"{e}; last read: {seen.get('text')!r}")
        if first != again:
            raise Failure(f"the address read {first!r}, then {again!r}")
        self.keep(display, "address")
        return first

    def canvas_map(self, pic):
        """Where the host's marker blocks show on the viewer's screen: a function from host to
        viewer pixels, or None while they are not both visible."""
        box = self.region(self.viewer, WINDOW)
        box = (box[0], box[1], box[0] + box[2], box[1] + box[3])
        m = pic.find(MAGENTA, box=box)
        y = pic.find(YELLOW, box=box)
        if not m or not y or m[2] < 200 or y[2] < 200:
            return None
        (hmx, hmy), (hyx, hyy) = [(bx + bw / 2, by + bh / 2) for _, (bx, by, bw, bh) in BLOCKS_A]
        sx = (y[0] - m[0]) / (hyx - hmx)
        sy = (y[1] - m[1]) / (hyy - hmy)
        return lambda hx, hy: (int(m[0] + (hx - hmx) * sx), int(m[1] + (hy - hmy) * sy))

    # ---- the steps ----------------------------------------------------------------------------

    def type_address(self, address):
        """Types the address into the Connect field and waits until the field shows all of it;
        types it again when a key went missing."""
        v = self.viewer
        digits = address.replace(" ", "")
        seen = {}

        def shown():
            for text in readings(self.probe(v), self.region(v, ADDRESS_TEXT)):
                seen["text"] = text
                if re.sub(r"\D", "", text) == digits:
                    return True
            return False
        for attempt in range(3):
            self.click_at(v, ADDRESS_FIELD)
            v.key("ctrl+a", "BackSpace")
            v.type(digits)
            try:
                wait_for(f"the address field to show {address}", shown, timeout=15, interval=1.0)
                return
            except Failure:
                self.keep(v, f"typed-address-try-{attempt + 1}")
                self.note(f"the address field shows {seen.get('text')!r} after typing {address} (try {attempt + 1})")
        self.keep(v, "typed-address-FAILED")
        raise Failure(f"the address field never showed {address}; last read: {seen.get('text')!r}")

    def type_password(self, display, name, field, rel, password):
        """Types `password` into the password field at `field` and waits until it shows a dot
        for each of its characters (never the text); types it again when a key went missing,
        as a loaded X server can lose one."""
        for attempt in range(3):
            self.click_at(display, field)
            display.key("ctrl+a", "BackSpace")
            display.type(password)
            try:
                return self.wait_masked(display, name, rel, password, timeout=15)
            except Failure as e:
                if attempt == 2:
                    raise
                self.note(f"{e} (try {attempt + 1})")

    def connect(self, address, password=None):
        v = self.viewer
        self.type_address(address)
        if password:
            self.type_password(v, "password-typed", PASSWORD_FIELD, PASSWORD_TEXT, password)
        else:
            self.click_at(v, PASSWORD_FIELD)
            v.key("ctrl+a", "BackSpace")
        self.click_at(v, CONNECT)
        self.keep(v, "connect-clicked")

    def accept(self):
        """Accepts the incoming request on the host; returns when (time.monotonic()) the press
        that took was made."""
        self.wait_text(self.host, "incoming", OVERLAY, "wants to control this computer")
        return self.press_until_gone(self.host, "Accept", "wants to control this computer")

    def press_until_gone(self, display, button, shown):
        """Presses `button` on the overlay until it no longer shows `shown`: a press that comes
        before the button takes one (while it fades in, or before it is enabled) is made again.
        Returns when (time.monotonic()) the last press was made."""
        pressed = {"at": None}

        def gone():
            path = self.probe(display)
            box = self.region(display, OVERLAY)
            if not shows_text(read_text(path, box), shown):
                return pressed["at"] or time.monotonic()
            spot = find_text(path, box, button)
            if spot:
                pressed["at"] = time.monotonic()
                display.click(*spot)
            return None
        try:
            return wait_for(f"{button} to take on the {display.name}", gone, timeout=60, interval=0.5)
        except Failure:
            self.keep(display, button + "-FAILED")
            raise

    def wait_picture(self, name, blocks=BLOCKS_A, timeout=60):
        """Waits until the viewer's canvas shows the host's marker blocks; returns the mapping."""
        def check():
            path = self.probe(self.viewer, tree=False)
            pic = Picture(path)
            mapping = self.canvas_map(pic)
            if not mapping:
                return None
            for colour, (bx, by, bw, bh) in blocks:
                got = pic.at(*mapping(bx + bw / 2, by + bh / 2))
                if max(abs(a - b) for a, b in zip(got, colour)) > 60:
                    return None
            return path, mapping
        try:
            path, mapping = wait_for(f"the host's picture with {len(blocks)} blocks on the viewer", check,
                                     timeout=timeout, interval=0.5)
        except Failure:
            self.keep(self.viewer, name + "-FAILED")
            raise
        self.keep(self.viewer, name, path)
        return mapping

    def session_up(self, name):
        """Waits for a fresh picture of the host: the host's content moves a block first, since
        the canvas may still show the last session's picture when a new session starts."""
        t0 = time.monotonic()
        self.spot += 1
        blocks = BLOCKS_A + [(CYAN, CYAN_SPOTS[self.spot % len(CYAN_SPOTS)])]
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, f"s{self.spot}.ppm"), blocks),
                      check=False)
        mapping = self.wait_picture(name, blocks)
        took = time.monotonic() - t0
        self.keep(self.host, name)
        return mapping, took

    def wait_relayed(self, since):
        """When the viewer's header first showed the relayed connection, in seconds after `since`
        (each time taken as its screenshot was), and the last time before that it did not."""
        v = self.viewer
        seen = {"before": 0.0}

        def check():
            taken = time.monotonic() - since
            path = self.probe(v)
            if shows_text(read_text(path, self.region(v, HEADER)), "Using a relayed connection"):
                return path, taken
            seen["before"] = taken
            return None
        try:
            path, taken = wait_for("the relayed connection on the viewer", check, timeout=90, interval=0.25)
        except Failure:
            self.keep(v, "relayed-status-FAILED")
            raise
        self.keep(v, "relayed-status", path)
        return seen["before"], taken

    def service_fallback(self, offset):
        """Seconds between a session's acceptance and its move to the relay, as the service
        logged them (its lines after `offset` in its log), or None before the move."""
        with open(self.server_log) as f:
            f.seek(offset)
            text = f.read()
        accepted = {}
        for line in text.splitlines():
            m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+) \w+ session (\w+): (accepted|relayed)$", line)
            if not m:
                continue
            at = datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
            if m.group(3) == "accepted":
                accepted[m.group(2)] = at
            elif m.group(2) in accepted:
                return (at - accepted[m.group(2)]).total_seconds()
        return None

    def disconnect_both_home(self):
        self.click_colour(self.viewer, "Disconnect", DANGER, SESSION_BAR)
        self.wait_text(self.viewer, "closed", OVERLAY, "Remote connection closed")
        self.wait_text(self.viewer, "closed-reason", OVERLAY, "Disconnected")
        self.dismiss(self.viewer)
        self.wait_text(self.host, "closed", OVERLAY, "Remote connection closed")
        self.dismiss(self.host)
        self.wait_text(self.host, "home", HOME_LEFT, "Your address")
        self.wait_text(self.host, "ready", HEADER, "Ready")
        self.wait_text(self.viewer, "home", WINDOW, "Recent sessions")
        self.wait_text(self.viewer, "ready", HEADER, "Ready")

    def dismiss(self, display):
        """Presses OK on the Closed overlay until it is gone."""
        self.press_until_gone(display, "OK", "Remote connection closed")

    def expect(self, what, check, detail, timeout=30):
        """A check whose failure is a finding to report: the run goes on and fails at its end."""
        try:
            wait_for(what, check, timeout=timeout)
        except Failure as e:
            self.findings.append(f"{e}: {detail()}")
            self.note("FINDING: " + self.findings[-1])

    def recorded(self, keys):
        self.xev_log.flush()
        with open(self.xev_log.name) as f:
            text = f.read()
        if "ButtonPress" not in text or "ButtonRelease" not in text:
            return False
        got = re.findall(r"KeyPress event.*?keysym 0x[0-9a-f]+, (\w+)\)", text, re.S)
        return all(k in got for k in keys)

    def main(self):
        self.start_server()
        self.host = Display(self.procs, "host", HOST_SIZE)
        self.viewer = Display(self.procs, "viewer", VIEWER_SIZE)
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, "a.ppm"), BLOCKS_A), check=False)
        rx, ry, rw, rh = RECORDER
        self.xev_log = open(os.path.join(self.out, "host-input.log"), "w")
        self.procs.start("xev", ["xev", "-geometry", f"{rw}x{rh}+{rx}+{ry}", "-event", "keyboard",
                                 "-event", "button"], env=self.host.env(), stdout=self.xev_log)
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_desktop(self.viewer, "viewer")

        address = self.address_of(self.host)
        self.note(f"host address {address}")

        # A connection accepted by hand.
        self.connect(address)
        self.keep(self.viewer, "connecting")
        self.accept()
        mapping, took = self.session_up("picture")
        self.note(f"picture {took:.1f} s after Accept")
        self.wait_text(self.viewer, "connected-to", SESSION_BAR, "Connected to " + address)
        self.wait_text(self.host, "sharing-with", SESSION_BAR, "Sharing with")

        # The picture follows the host's screen.
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, "b.ppm"), BLOCKS_B), check=False)
        self.wait_picture("picture-updated", BLOCKS_B)

        # A click and typed text reach the host's X server.
        self.viewer.click(*mapping(rx + rw / 2, ry + rh / 2))
        self.viewer.type("orv")
        wait_for("the click and the keys on the host", lambda: self.recorded(list("orv")), timeout=30)
        self.keep(self.host, "input-received")

        # Clipboard both ways: the viewer sends its own, then fetches the host's.
        self.viewer.set_clipboard("from the viewer 41")
        self.click_text(self.viewer, "Send clipboard", rel=SESSION_BAR)
        self.wait_text(self.viewer, "clipboard-sent", HEADER, "Clipboard sent to remote")
        self.expect("the viewer's clipboard on the host", lambda: self.host.clipboard() == "from the viewer 41",
                    lambda: f"the host's clipboard holds {self.host.clipboard()!r}")
        self.host.set_clipboard("from the host 42")
        self.click_text(self.viewer, "Get clipboard", rel=SESSION_BAR)
        self.wait_text(self.viewer, "clipboard-got", HEADER, "Remote clipboard copied")
        self.expect("the host's clipboard on the viewer", lambda: self.viewer.clipboard() == "from the host 42",
                    lambda: f"the viewer's clipboard holds {self.viewer.clipboard()!r}")

        self.disconnect_both_home()

        # The recent card reconnects with one click.
        self.wait_text(self.viewer, "recent-card", RECENTS, address)
        self.click_text(self.viewer, "Online", rel=RECENTS)
        self.accept()
        self.session_up("recent-reconnected")
        self.disconnect_both_home()

        # Unattended access: the right password connects without a prompt, a wrong one prompts.
        self.click_at(self.host, UNATTENDED_ON)
        # The field shows dots for what was typed, and the right password connecting below
        # shows that all of it was saved.
        self.type_password(self.host, "unattended-typed", UNATTENDED_PASS, UNATTENDED_PASS_TEXT, "e2e-right-pass")
        self.click_at(self.host, UNATTENDED_SAVE)
        self.wait_text(self.host, "unattended-saved", HEADER, "Unattended access")
        self.connect(address, "e2e-right-pass")
        self.session_up("unattended-connected")
        self.disconnect_both_home()
        self.connect(address, "wrong-pass")
        self.accept()
        self.session_up("wrong-password-prompted")
        self.disconnect_both_home()

        # Losing the host ends the viewer's session.
        self.connect(address)
        self.accept()
        self.session_up("before-host-killed")
        self.procs.stop(self.host_app, sig=9)
        self.wait_text(self.viewer, "host-went-offline", OVERLAY, "The other computer went offline")
        self.press_until_gone(self.viewer, "OK", "The other computer went offline")

        # No direct path: from now on every packet to the veth addresses, where ICE finds its
        # candidates, vanishes without a trace (scripts/netns-drop-direct.sh), as behind a
        # firewall that drops the traffic. No check fails at once, so the session moves to the
        # relay only after some seconds: when ICE gives up on its unanswered checks (here about
        # 6 s after the acceptance) or at the relay deadline 8 s after the session's start,
        # whichever comes first. What the test holds to is that the peers waited for the direct
        # path: a move at once, or one that never comes, fails it.
        subprocess.run(["bash", DROP_DIRECT], check=True)
        self.host_app = self.start_desktop(self.host, "host")
        self.wait_text(self.host, "host-back", HOME_LEFT, address)
        log_offset = os.path.getsize(self.server_log)
        self.connect(address)
        accepted = self.accept()
        before, fell_back = self.wait_relayed(accepted)
        self.note(f"the viewer showed the relayed connection {fell_back:.1f} s after Accept "
                  f"(not yet at {before:.1f} s)")
        self.wait_text(self.host, "relayed-status", HEADER, "Using a relayed connection", timeout=60)
        # Counted from the last press on Accept, which can follow the press that took by one
        # look at the screen, and read off screenshots: the service's log below is exact.
        if not 3 <= fell_back <= 40:
            raise Failure(f"the viewer showed the relayed connection {fell_back:.1f} s after Accept, "
                          "not after the peers waited for the direct path")
        # The service's log times the move exactly: it came only after the peers waited.
        moved = wait_for("the service's record of the move to the relay", lambda: self.service_fallback(log_offset),
                         timeout=30)
        self.note(f"the service moved the session to the relay {moved:.1f} s after it was accepted")
        if not 4 <= moved <= 30:
            raise Failure(f"the session moved to the relay {moved:.1f} s after it was accepted, "
                          "not after the peers waited for the direct path")
        _, took = self.session_up("relayed")
        self.note(f"relayed picture {took:.1f} s after the host's content changed")
        self.keep(self.viewer, "relayed-session")
        self.disconnect_both_home()


def parse():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--out", required=True)
    return ap.parse_args()


if __name__ == "__main__":
    run = Run(parse())
    run_to_end(run)
