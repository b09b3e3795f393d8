#!/usr/bin/env python3
"""Keys typed in a real viewer window (US keymap) arrive on a host whose keymap is German, and
again after the host switches to US during the session: a GTK text field on the host shows each
character as typed, Shift held over letters stays held, and no modifier is left down after a
key (a plain key afterwards arrives without Shift or AltGr). Runs inside scripts/with-netns.sh.

Usage: keys_on_keymaps.py --server PATH --desktop PATH --out DIR
"""

import os
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from desktop import Display, Failure, wait_for  # noqa: E402
from desktop import run_to_end  # noqa: E402
from two_windows import BLOCKS_A, HOST_SIZE, SESSION_BAR, VIEWER_SIZE, Run, background, parse  # noqa: E402

SHIFT, MOD5 = 0x1, 0x80  # X state bits: Shift, and AltGr's Mod5 on both keymaps
# What the viewer types (xdotool key names on its US keymap), and the keysyms the host must read.
TYPED = ["z", "y", "at", "braceleft", "slash", "shift+a", "shift+b", "at", "q"]
WANT = ["z", "y", "at", "braceleft", "slash", "A", "B", "at", "q"]
# The whole of one round as the field shows it.
ROUND_TEXT = "zy@{/AB@q" + "AB@C" + "x"
PAD = (1560, 420, 320, 60)  # the host's text field


class Keys(Run):
    def presses(self):
        """(keysym name, state) of every key press the host's field has had so far."""
        with open(self.pad_presses) as f:
            return [(name, int(state, 16)) for name, state in (line.split() for line in f if line.strip())]

    def pad_text(self):
        try:
            with open(self.pad_text_file) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def type_and_check(self, layout, mapping, want_text):
        px, py, pw, ph = PAD
        self.pad.send_signal(signal.SIGUSR1)
        wait_for("the host's field to empty", lambda: self.pad_text() == "", timeout=10)
        start = len(self.presses())
        self.viewer.click(*mapping(px + pw / 2, py + ph / 2))
        self.viewer.key(*TYPED)
        # Shift held by the viewer over several letters and "@" (its Shift+2, which a German host
        # types with AltGr and no Shift). xdotool's own "at" would press and release Shift itself.
        self.viewer.xdotool("keydown", "shift")
        self.viewer.key("a", "b", "2", "c")
        self.viewer.xdotool("keyup", "shift")
        self.viewer.key("x")
        modifiers = {"Shift_L", "Shift_R", "ISO_Level3_Shift", "Alt_L", "Alt_R", "Control_L"}
        want = WANT + ["A", "B", "at", "C", "x"]

        def arrived():
            got = [p for p in self.presses()[start:] if p[0] not in modifiers]
            return got if len(got) >= len(want) else None
        try:
            got = wait_for(f"the keys on the {layout} host", arrived, timeout=60)
            wait_for(f"the text on the {layout} host", lambda: self.pad_text() == want_text, timeout=10)
        except Failure:
            self.keep(self.host, f"keys-{layout}-FAILED")
            self.findings.append(f"on the {layout} host the field shows {self.pad_text()!r}, not {want_text!r}")
            got = [p for p in self.presses()[start:] if p[0] not in modifiers]
            if not got:
                raise
        self.keep(self.host, f"keys-{layout}")
        self.keep(self.viewer, f"typed-for-{layout}")
        names = [name for name, _ in got]
        if names != want:
            self.findings.append(f"on the {layout} host the keys arrived as {names}, not {want}")
        last_name, last_state = got[-1]
        if last_state & (SHIFT | MOD5):
            self.findings.append(f"on the {layout} host the last key {last_name} came with state {last_state:#x}: "
                                 "a modifier stayed down")
        self.note(f"{layout} host: {names}")

    def main(self):
        self.start_server()
        self.host = Display(self.procs, "host", HOST_SIZE)
        self.viewer = Display(self.procs, "viewer", VIEWER_SIZE)
        self.host.run("setxkbmap", "de")
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, "a.ppm"), BLOCKS_A), check=False)
        self.pad_presses = os.path.join(self.out, "host-presses.txt")
        self.pad_text_file = os.path.join(self.tmp, "pad-text")
        open(self.pad_presses, "w").close()
        self.pad = self.procs.start("typing pad", [sys.executable, os.path.join(HERE, "typing_pad.py"), *map(str, PAD),
                                        self.pad_presses, self.pad_text_file], env=self.host.env())
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_desktop(self.viewer, "viewer")
        address = self.address_of(self.host)
        self.connect(address)
        self.accept()
        mapping, _ = self.session_up("picture")
        self.wait_text(self.viewer, "connected-to", SESSION_BAR, "Connected to " + address)

        self.type_and_check("German", mapping, ROUND_TEXT)
        # The host's user switches the keymap; the session goes on.
        self.host.run("setxkbmap", "us")
        self.type_and_check("US", mapping, ROUND_TEXT)


if __name__ == "__main__":
    run = Keys(parse())
    run_to_end(run)
