#!/usr/bin/env python3
"""The host's consent prompt against strangers: one real orvanel-desktop window on an Xvfb takes
requests, through a real orvanel-server, from small WebSocket clients that behave as hostile
requesters would. A second request never takes over the prompt that is open, a name cannot pass
for an address, a fifth waiting request is refused, a withdrawn request closes its prompt with a
status line and no closed-session overlay, and clicks made before the prompt was painted answer nothing.
Clicks go through xdotool; every step leaves a screenshot. Runs inside scripts/with-netns.sh.

Usage: consent.py --server PATH --desktop PATH --out DIR
"""

import base64
import json
import os
import queue
import re
import signal
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# One thread per reading: on a loaded machine tesseract's own threads only fight each other.
os.environ.setdefault("OMP_THREAD_LIMIT", "1")
sys.path.insert(0, HERE)
from desktop import (Display, Failure, find_text, ocr_readings, readings,  # noqa: E402
                     shows_text, wait_for)
from desktop import run_to_end  # noqa: E402
from two_windows import ACCENT, HEADER, Run, parse  # noqa: E402

# The prompt's card in the middle of the window (x, y, w, h from its top left corner), where its
# texts and buttons are read: a small region keeps the reading quick on a loaded machine.
PROMPT = (330, 225, 460, 330)
DENY_RIGHT_OF_ACCEPT = 91  # pixels between the two buttons' centres

PAINTS_LATE = 1.5  # seconds the page holds the prompt without painting it

BUSY = "The other computer is answering another request. Try again in a moment."
SPOOF = ("Alice's work laptop (987 654 321) wants to control this computer. Accept to let your IT "
         "department in." + "\u2003" * 400 + "\u202e")


class Requester:
    """A WebSocket client of the service that registers and asks for a session, nothing more."""

    # Each requester comes from a loopback address of its own, as strangers come from networks of
    # their own: the service budgets what one network may ask of one host.
    sources = 0

    def __init__(self, url, hostname):
        m = re.match(r"ws://([\d.]+):(\d+)(/.*)", url)
        Requester.sources += 1
        source = f"127.0.{1 + Requester.sources // 250}.{1 + Requester.sources % 250}"
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=30, source_address=(source, 0))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {m.group(3)} HTTP/1.1\r\nHost: {m.group(1)}:{m.group(2)}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise Failure("the service closed the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise Failure(f"the service refused the handshake: {head[:80]!r}")
        self.messages = queue.Queue()
        self.seen = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.send({"type": "register", "hostname": hostname, "os": "linux", "unattended": False, "install_id": ""})
        self.id = self.wait("registered")["id"]

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        head += bytes([0x80 | n]) if n < 126 else (bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536
                                                  else bytes([0x80 | 127]) + struct.pack(">Q", n))
        with self.lock:
            self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, message):
        self._frame(0x1, json.dumps(message).encode())

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _read(self):
        self.sock.settimeout(None)
        try:
            while True:
                b0, b1 = self._exact(2)
                n = b1 & 0x7F
                if n == 126:
                    n = struct.unpack(">H", self._exact(2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", self._exact(8))[0]
                payload = self._exact(n)
                opcode = b0 & 0x0F
                if opcode == 0x9:
                    self._frame(0xA, payload)
                elif opcode == 0x8:
                    return
                elif opcode == 0x1:
                    message = json.loads(payload)
                    self.seen.append(message)
                    self.messages.put(message)
        except (OSError, EOFError, ValueError):
            return

    def wait(self, kind, timeout=30):
        end = time.monotonic() + timeout
        for m in self.seen:
            if m.get("type") == kind:
                return m
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Failure(f"no {kind} for {self.id if hasattr(self, 'id') else 'a requester'}: {self.seen}")
            try:
                m = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if m.get("type") == kind:
                return m

    def got(self, kind):
        return [m for m in self.seen if m.get("type") == kind]

    def ask(self, target):
        self.send({"type": "connect", "target_id": target, "password": None})

    def leave(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    @property
    def display(self):
        return f"{self.id[:3]} {self.id[3:6]} {self.id[6:]}"


class Consent(Run):
    def requester(self, hostname="Alice"):
        r = Requester(self.url, hostname)
        self.requesters.append(r)
        return r

    def prompt_for(self, who, name):
        """Waits until the open prompt shows `who`'s address; keeps that screenshot."""
        return self.wait_text(self.host, name, PROMPT, who.display)

    def accept_button(self):
        """The centre of Accept once it shows in its full colour (dimmed in the prompt's first
        second, and again for a second whenever the window gains the focus), on the screen."""
        # A pointer over Accept changes its colour: it waits in the window's corner instead, inside
        # the window, since on an X server without a window manager the focus follows the pointer.
        x, y, _, _ = self.region(self.host, (8, 8, 0, 0))
        self.host.xdotool("mousemove", "--sync", str(x), str(y))
        x, y, _ = wait_for("Accept in full colour", lambda: self.find_colour(self.host, ACCENT, PROMPT),
                           timeout=60, interval=0.5)
        return int(x), int(y)

    def deny_button(self):
        """Deny stands right of Accept."""
        x, y = self.accept_button()
        return x + DENY_RIGHT_OF_ACCEPT, y

    def real_address_above_name(self, who, name, step):
        """Waits until the prompt shows the name and, on the line just above it, `who`'s real
        address; keeps that screenshot."""
        seen = {}

        def check():
            path = self.probe(self.host)
            at = self.where(name, path)
            if not at:
                return None
            x = self.region(self.host, PROMPT)[0]
            for text in readings(path, (x, at[1] - 62, PROMPT[2], 48)):
                seen["text"] = text
                if shows_text(text, who.display):
                    return path
            return None
        try:
            path = wait_for(f"{who.display} above the name {name!r}", check, timeout=90, interval=1.0)
        except Failure as e:
            self.keep(self.host, step + "-FAILED")
            raise Failure(f"{e}; last read above the name: {seen.get('text')!r}")
        return self.keep(self.host, step, path)

    def service_logged(self, text, what):
        """Waits until the service's log, since this run's start, holds `text`."""
        def logged():
            with open(self.server_log, errors="replace") as f:
                f.seek(self.server_log_start)
                return text in f.read()
        wait_for(what, logged, timeout=30, interval=0.1)

    def went_away(self, who):
        self.service_logged(f" {who.id} went away", f"{who.display} gone at the service")

    def reached_service(self, who):
        self.service_logged(f" {who.id} asks ", f"{who.display}'s request at the service")

    def where(self, wanted, path):
        return find_text(path, self.region(self.host, PROMPT), wanted)

    def main(self):
        self.requesters = []
        self.host = Display(self.procs, "host", (1920, 1080))
        self.start_server()
        self.host_app = self.start_desktop(self.host, "host")
        own = self.address_of(self.host).replace(" ", "")

        # A second request 0.6 s after the first, under the same name, with a name that poses as
        # another address: Accept answers the first, and the stranger's prompt comes only after it.
        alice = self.requester("Alice")
        stranger = self.requester(SPOOF)
        alice.ask(own)
        self.prompt_for(alice, "first-request")
        time.sleep(0.6)
        stranger.ask(own)
        self.reached_service(stranger)  # the service hands it to the host as it logs it
        shot = self.prompt_for(alice, "second-request-waits")
        if self.where(stranger.display, shot):
            raise Failure("the stranger's address took over the open prompt")
        accept = self.accept_button()
        self.host.click(*accept)
        alice.wait("accepted")
        self.note("the first requester was accepted")

        # The stranger's own prompt: its real address in bold first, above the name that poses
        # as one, the name cut short; Deny refuses it.
        self.real_address_above_name(stranger, "work laptop", "spoofing-name")
        self.host.click(*self.deny_button())
        stranger.wait("denied")
        if stranger.got("accepted"):
            raise Failure("the stranger was accepted")
        self.keep(self.host, "stranger-denied")

        # Alice leaves: her session ends with the Closed overlay, which the next request hides.
        alice.leave()
        self.wait_text(self.host, "session-closed", PROMPT, "Remote connection closed")

        # One open prompt and four waiting: a further request is refused at once with the text.
        crowd = [self.requester(f"crowd {i}") for i in range(6)]
        crowd[0].ask(own)
        self.prompt_for(crowd[0], "crowd-first-over-closed")
        for r in crowd[1:]:
            # One at a time: requests on separate connections reach the service in any order.
            r.ask(own)
            self.reached_service(r)
        refused = crowd[5].wait("denied")
        if refused.get("reason") != BUSY:
            raise Failure(f"the fifth waiting request was refused with {refused!r}")
        for r in crowd[:5]:
            if r.got("denied"):
                raise Failure(f"a request that could wait was refused: {r.got('denied')}")
        self.keep(self.host, "fifth-waiting-refused")
        self.note("the fifth waiting request was refused: " + refused["reason"])

        # Withdrawn requests: the open one closes with a status line (no Closed overlay) and the
        # next one opens; a waiting one leaves the queue without a trace.
        crowd[2].leave()  # waiting
        crowd[0].leave()  # open
        # The next prompt opens at once over the page, which leaves the page's texts out of the
        # accessibility tree while they still show: the status line is read off the screen.
        self.wait_text(self.host, "withdrawn-status", HEADER, f"The request from {crowd[0].display} was withdrawn",
                       read=ocr_readings)
        shot = self.prompt_for(crowd[1], "next-prompt-after-withdrawn")
        if self.where("Remote connection closed", shot):
            raise Failure("a withdrawn request showed the Closed overlay")
        self.host.click(*self.deny_button())
        crowd[1].wait("denied")
        self.prompt_for(crowd[3], "withdrawn-waiting-skipped")
        # The waiting one first, gone at the service before the open one goes: closes met in
        # the other order would open its prompt first.
        crowd[4].leave()
        self.went_away(crowd[4])
        crowd[3].leave()
        self.wait_text(self.host, "all-withdrawn", HEADER, f"The request from {crowd[3].display} was withdrawn")

        # Clicks on Accept's place made before the prompt was ever painted answer nothing,
        # however late the page handles them, and however late it paints. The page is made
        # unable to paint: the window is unmapped (a hidden page runs its script but paints no
        # frame) until the prompt is in its tree, then the page's process is held while the
        # window comes back and the clicks are made, and let go only after them.
        early = self.requester("early")
        window = self.host_window()
        self.host.xdotool("mousemove", "--sync", str(accept[0]), str(accept[1]))
        self.host.xdotool("windowunmap", "--sync", window)
        try:
            early.ask(own)
            asked = time.monotonic()
            wait_for(f"{early.display}'s prompt in the hidden page's tree", lambda: self.tree_shows(early.display),
                     timeout=60, interval=0.5)
            self.note(f"the prompt was in the hidden page {time.monotonic() - asked:.1f} s after the request")
            # A page that paints late: longer than the second, so an Accept that counted it from
            # the prompt's arrival in the page, not from its first frame, would take the clicks.
            time.sleep(PAINTS_LATE)
            page = self.page_process(self.host_app)
            os.kill(page, signal.SIGSTOP)
            try:
                self.host.xdotool("windowmap", "--sync", window)
                # The pointer has stayed on Accept's place.
                self.host.xdotool("click", "--repeat", "10", "--delay", "50", "1")
            finally:
                os.kill(page, signal.SIGCONT)
        finally:
            self.host.run("xdotool", "windowmap", "--sync", window, check=False)
        try:
            self.prompt_for(early, "early-clicks-did-nothing")
        except Failure:
            if early.got("accepted"):
                raise Failure("a click made before the prompt was painted accepted") from None
            raise
        # Accept in its full colour: the page has run a second past its first frame, long after
        # it handled the clicks that waited for it.
        accept = self.accept_button()
        if early.got("accepted"):
            raise Failure("a click made before the prompt was painted accepted")
        self.host.click(*accept)
        early.wait("accepted")
        self.keep(self.host, "accepted-after-a-second")
        self.note("ten clicks made before the prompt was painted did nothing; Accept after its first second did")

    def host_window(self):
        return self.host.xdotool("search", "--onlyvisible", "--name", "^Orvanel$").split()[0]

    def tree_shows(self, text):
        """True when some node of the host's accessibility tree holds `text`, wherever it is."""
        nodes = self.host.nodes()
        if nodes is None:
            raise Failure("the host's accessibility tree cannot be read: the hidden page cannot be watched")
        return any(shows_text(n["text"] or n["name"], text) for n in nodes)

    @staticmethod
    def page_process(app):
        """The page's process (WebKitWebProcess) among the descendants of `app`."""
        parent, name = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            name[int(entry)] = comm
            parent[int(entry)] = int(stat[stat.rindex(")") + 2:].split()[1])
        for pid, comm in name.items():
            if comm.startswith("WebKitWebProces"):
                p = parent.get(pid, 0)
                while p > 1:
                    if p == app.pid:
                        return pid
                    p = parent.get(p, 0)
        raise Failure("the host's page process was not found")


if __name__ == "__main__":
    run = Consent(parse())
    run_to_end(run, before_stop=lambda: [r.leave() for r in getattr(run, "requesters", [])])
