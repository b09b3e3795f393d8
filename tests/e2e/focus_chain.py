#!/usr/bin/env python3
"""The host's window stays where its user left it when strangers' requests vanish: a real
orvanel-desktop window on an Xvfb, behind another program's window (a small editor) that has
the keyboard focus. Strangers from networks of their own fill the host's prompts; more strangers
ask and leave at once, so the service reports their requests gone while the host refuses them.
None of that raises the host's window or takes the focus: the keys the user types next ("def",
Tab, Return) reach the editor and no stranger is accepted. The host's user has a connect request
of its own waiting meanwhile: the end of that request is what may raise the window. Every step leaves a screenshot.
Runs inside scripts/with-netns.sh.

Usage: focus_chain.py --server PATH --desktop PATH --out DIR
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
os.environ.setdefault("OMP_THREAD_LIMIT", "1")
sys.path.insert(0, HERE)
from consent import Consent  # noqa: E402
from desktop import Display, Failure, wait_for  # noqa: E402
from desktop import run_to_end  # noqa: E402
from two_windows import parse  # noqa: E402

# Another program's window: a text view over most of the screen that writes its text to its
# standard output at every change.
EDITOR = r'''
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
w = Gtk.Window(title="editor")
w.set_default_size(1600, 900)
w.move(0, 0)
view = Gtk.TextView()
buf = view.get_buffer()
buf.connect("changed", lambda b: print(repr(b.get_text(b.get_start_iter(), b.get_end_iter(), False)), flush=True))
w.add(view)
w.connect("destroy", Gtk.main_quit)
w.show_all()
Gtk.main()
'''


class FocusChain(Consent):
    def focus(self):
        """The window with the keyboard focus; "pointer" while the focus follows the pointer (on a
        bare X server, until a program takes it)."""
        out = self.host.run("xdotool", "getwindowfocus", check=False).strip().decode()
        return out or "pointer"

    def editor_text(self):
        with open(self.editor_out) as f:
            lines = f.read().splitlines()
        return lines[-1] if lines else ""

    def main(self):
        self.requesters = []
        self.host = Display(self.procs, "host", (1920, 1080))
        self.start_server()
        self.host_app = self.start_desktop(self.host, "host")
        self.host_window = self.host.run("xdotool", "search", "--onlyvisible", "--name", "^Orvanel$").split()[0].decode()
        own = self.address_of(self.host).replace(" ", "")

        # The host's user asks another computer, which has not answered yet.
        target = self.requester("Target")
        self.viewer = self.host
        self.connect(target.display)
        target.wait("incoming")

        # One prompt open and four waiting: the host's queue is full.
        for i in range(5):
            r = self.requester(f"Stranger {i}")
            r.ask(own)
            self.reached_service(r)

        # The user goes on in another program, whose window covers the host's and has the focus.
        self.editor_out = os.path.join(self.tmp, "editor.txt")
        self.editor = self.procs.start("editor", ["/usr/bin/python3", "-c", EDITOR], env=self.host.env(),
                                       stdout=open(self.editor_out, "w"))
        wid = wait_for("the editor's window", lambda: self.host.run(
            "xdotool", "search", "--onlyvisible", "--name", "^editor$", check=False).split())[0].decode()
        self.host.xdotool("windowraise", wid)
        self.host.click(400, 400)  # the editor takes the focus itself, as on a user's click
        before = self.focus()
        if before == self.host_window:
            raise Failure("the host's window has the focus before anything happened")
        self.keep(self.host, "editor-in-front")

        # Strangers ask and vanish at once: each request is refused for the full queue while the
        # service already reports it gone.
        # (On loopback the report comes first for about one request in five: twenty of them.)
        for i in range(20):
            v = self.requester(f"Vanishing {i}")
            v.ask(own)
            v.leave()
        # A last request, refused by the host as busy: the host has handled all of the above.
        late = self.requester("Late")
        late.ask(own)
        denied = late.wait("denied")
        self.note(f"the host refused a request for its full queue: {denied.get('reason')}")

        after = self.focus()
        self.keep(self.host, "after-the-vanishing-requests")
        if after != before:
            raise Failure(f"the focus moved from window {before} to window {after}")
        self.note("the editor kept the focus")

        self.host.type("def")
        self.host.key("Tab", "Return")
        wait_for("the keys in the editor", lambda: "def" in self.editor_text(), timeout=30, interval=0.2)
        self.keep(self.host, "keys-went-to-the-editor")
        accepted = [i for i, r in enumerate(self.requesters) if r.got("accepted")]
        if accepted:
            raise Failure(f"typed keys accepted a stranger (requesters {accepted})")
        self.note(f"the keys reached the editor ({self.editor_text()}); no stranger was accepted")

if __name__ == "__main__":
    run = FocusChain(parse())
    run_to_end(run, before_stop=lambda: [r.leave() for r in getattr(run, "requesters", [])])
