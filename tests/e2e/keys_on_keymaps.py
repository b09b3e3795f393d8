#!/usr/bin/env python3
"""Keys typed in a real viewer window (US keymap) arrive on a host whose keymap is German, and
again after the host switches to US during the session: xev on the host reads each character as
typed, Shift held over letters stays held, and no modifier is left down after a key (a plain
key afterwards arrives without Shift or AltGr). Runs inside scripts/with-netns.sh.

Usage: keys_on_keymaps.py --server PATH --desktop PATH --out DIR
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
from desktop import Display, Failure, read_summary, wait_for  # noqa: E402
from two_windows import (BLOCKS_A, HOST_SIZE, RECORDER, SESSION_BAR, VIEWER_SIZE, Run, background,  # noqa: E402
                         parse)

SHIFT, MOD5 = 0x1, 0x80  # X state bits: Shift, and AltGr's Mod5 on both keymaps
# What the viewer types (xdotool key names on its US keymap), and the keysyms the host must read.
TYPED = ["z", "y", "at", "braceleft", "slash", "shift+a", "shift+b", "at", "q"]
WANT = ["z", "y", "at", "braceleft", "slash", "A", "B", "at", "q"]


class Keys(Run):
    def presses(self):
        """(keysym name, state) of every key press xev has seen so far."""
        self.xev_log.flush()
        with open(self.xev_log.name) as f:
            text = f.read()
        return [(name, int(state, 16)) for state, name in
                re.findall(r"KeyPress event.*?state 0x([0-9a-f]+), keycode \d+ \(keysym 0x[0-9a-f]+, (\w+)\)", text,
                           re.S)]

    def type_and_check(self, layout, mapping):
        rx, ry, rw, rh = RECORDER
        start = len(self.presses())
        self.viewer.click(*mapping(rx + rw / 2, ry + rh / 2))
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
        except Failure:
            self.keep(self.host, f"keys-{layout}-FAILED")
            raise
        self.keep(self.host, f"keys-{layout}")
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
        rx, ry, rw, rh = RECORDER
        self.xev_log = open(os.path.join(self.out, "host-input.log"), "w")
        self.procs.start("xev", ["xev", "-geometry", f"{rw}x{rh}+{rx}+{ry}", "-event", "keyboard",
                                 "-event", "button"], env=self.host.env(), stdout=self.xev_log)
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_desktop(self.viewer, "viewer")
        address = self.address_of(self.host)
        self.connect(address)
        self.accept()
        mapping, _ = self.session_up("picture")
        self.wait_text(self.viewer, "connected-to", SESSION_BAR, "Connected to " + address)

        self.type_and_check("German", mapping)
        # The host's user switches the keymap; the session goes on.
        self.host.run("setxkbmap", "us")
        self.type_and_check("US", mapping)


if __name__ == "__main__":
    run = Keys(parse())
    status = 0
    try:
        run.main()
        if run.findings:
            raise Failure(f"{len(run.findings)} check(s) failed: " + "; ".join(run.findings))
        run.note("passed")
    except Exception as e:  # noqa: BLE001 - every failure is reported the same way
        run.note(f"FAILED: {type(e).__name__}: {e}")
        run.leave_evidence()
        status = 1
    finally:
        run.note(read_summary())
        run.procs.stop_all()
    sys.exit(status)
