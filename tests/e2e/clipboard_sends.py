#!/usr/bin/env python3
"""Send clipboard ten times in one session of two real orvanel-desktop windows (texts of 60 KiB
to 1 MiB, the host's own programs taking the clipboard between some of them): each text can be
pasted on the host by an X client (xclip -o) soon after the click, the tenth as soon as the
first. Prints how long each took; fails beyond 10 s (a loaded machine's room; 2 s is what this
should take). Runs inside scripts/with-netns.sh.

Usage: clipboard_sends.py --server PATH --desktop PATH --out DIR
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from desktop import Display, Failure, find_text, wait_for  # noqa: E402
from desktop import run_to_end  # noqa: E402
from two_windows import (BLOCKS_A, HEADER, HOST_SIZE, SESSION_BAR, VIEWER_SIZE, Run, background,  # noqa: E402
                         parse)

SIZES = [1_000_000, 200_000, 60 * 1024, 1024 * 1024, 70_000, 1_000_000, 128 * 1024, 128 * 1024 + 1, 512 * 1024,
         1024 * 1024]
LIMIT = 10.0  # seconds


def text_of(n, size):
    """A text of `size` bytes, different for each send, not all one character."""
    head = f"send {n} of {size} bytes\n"
    body = "".join(chr(ord("a") + (i * 7 + n) % 26) for i in range(26 * 7))
    t = head + body * (size // len(body) + 1)
    return t[:size]


class Sends(Run):
    def paste(self):
        """One paste on the host, as a program does it: xclip -o, its bytes."""
        return self.host.run("xclip", "-o", "-selection", "clipboard", check=False, timeout=30)

    def main(self):
        self.start_server()
        self.host = Display(self.procs, "host", HOST_SIZE)
        self.viewer = Display(self.procs, "viewer", VIEWER_SIZE)
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, "a.ppm"), BLOCKS_A), check=False)
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_desktop(self.viewer, "viewer")
        address = self.address_of(self.host)
        self.connect(address)
        self.accept()
        self.session_up("picture")
        self.wait_text(self.viewer, "connected-to", SESSION_BAR, "Connected to " + address)

        button = wait_for("the Send clipboard button",
                          lambda: find_text(self.probe(self.viewer), self.region(self.viewer, SESSION_BAR),
                                            "Send clipboard"), timeout=60, interval=1.0)
        times = []
        for n, size in enumerate(SIZES, 1):
            if n % 3 == 0:
                # A program of the host's takes the clipboard before this send.
                own = f"the host's own text {n}"
                self.host.set_clipboard(own)
                wait_for("the host's program owning the clipboard", lambda: self.paste() == own.encode(),
                         timeout=30, interval=0.1)
            text = text_of(n, size)
            self.viewer.set_clipboard(text)
            wait_for("the viewer's clipboard", lambda: self.viewer.clipboard() == text, timeout=30, interval=0.1)
            if self.paste() == text.encode():
                raise Failure(f"send {n}: the host holds the text before the click")
            clicked = time.monotonic()  # counted from before the click, with xdotool's own time
            self.viewer.click(*button)
            slowest_read = 0.0
            while True:
                start = time.monotonic()
                got = self.paste()
                slowest_read = max(slowest_read, time.monotonic() - start)
                if got == text.encode():
                    break
                if time.monotonic() - clicked > 30:
                    raise Failure(f"send {n} ({size} bytes) never reached the host's clipboard "
                                  f"(a paste gives {len(got)} bytes)")
                time.sleep(0.02)
            took = time.monotonic() - clicked
            times.append(took)
            self.note(f"send {n} ({size} bytes): pasted {took:.2f} s after the click, "
                      f"the slowest paste took {slowest_read:.2f} s")
            if took > LIMIT:
                self.findings.append(f"send {n} ({size} bytes) pasted only after {took:.1f} s")
        self.keep(self.viewer, "after-ten-sends")
        self.wait_text(self.viewer, "clipboard-sent", HEADER, "Clipboard sent to remote")
        self.note("pasted after " + ", ".join(f"{t:.2f}" for t in times) + " s")


if __name__ == "__main__":
    run = Sends(parse())
    run_to_end(run)
