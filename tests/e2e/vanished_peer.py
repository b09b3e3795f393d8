#!/usr/bin/env python3
"""A viewer that vanishes and comes back, in two real orvanel-desktop windows on two X servers
with a real orvanel-server. The viewer's program runs in a network namespace of its own, joined
to the host's and the service's by a veth pair (IPv6 off on both ends), so that every packet it
sends or gets can vanish at once, as on a lost Wi-Fi, or its processes be stopped, as on a
suspended laptop. One case per run:

  dropped        every packet of the viewer dropped during a session, then let through again
  stopped        the viewer's processes stopped (SIGSTOP) during a session, then resumed
  first_connect  every packet of the viewer dropped until the service has closed its connection;
                 the first Connect made once packets flow again

In the first two the host's window must leave "Sharing with ..." and show the loss within 12 s
of the silence's start, the returning viewer must show the session as lost (not a frozen
"Connected to ...") within a few seconds, and both must then hold a new session. In the third
the Connect, which goes out on the connection the service closed, must reach the host's prompt
within its 45 s: never a spinner without end. Every step leaves a screenshot in the output directory. Runs inside
scripts/with-netns.sh, whose namespace holds the host and the service.

Usage: vanished_peer.py --case CASE --server PATH --desktop PATH --out DIR
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, HERE)
from desktop import Display, Failure, readings, shows_text, wait_for  # noqa: E402
from desktop import run_to_end  # noqa: E402
from two_windows import (BLOCKS_A, CONNECT, HEADER, HOME_LEFT, HOST_SIZE, OVERLAY, PASSWORD_FIELD,  # noqa: E402
                         SESSION_BAR, VIEWER_SIZE, WINDOW, Run, background)

LOST = "The connection to the other computer was lost."
WAITING = "Waiting for the other computer to accept"
PROMPT_TEXT = "wants to control this computer"

# The veth pair between the namespace of the host and the service (10.237.0.1) and the viewer's
# own (10.237.0.2). Addresses of a namespace this test made: nothing sent to them leaves it.
HOST_SIDE, VIEWER_SIDE = "orvv0", "orvv1"
HOST_ADDR, VIEWER_ADDR = "10.237.0.1", "10.237.0.2"
SINK = "orvsink"

# The behaviour's bounds, and what a loaded machine (2 cores, or every core busy) adds to seeing
# them: a window's accessibility tree read on such a machine takes up to a few seconds, and the
# screenshot that shows a change comes only after the read that began after it.
PEER_SILENCE_NOTICED = 12.0  # a peer silent for 10 s is gone, judged at least every 2 s
LOADED_MARGIN = 8.0
RETURN_NOTICED = 3.0  # a side that comes back learns at once whether its session still exists
CONNECT_LIMIT = 45.0  # a connect request ends within this, whatever the service connection does
NO_ALARM_BEFORE = 8.0  # a silence this short is not a loss yet
SERVICE_GIVES_UP = 60.0  # the service closes a connection that has not answered its pings by then


def net_cmd(*args, netns=None):
    """Runs a command (in the viewer's namespace with `netns`, its holder's pid); fails loudly."""
    prefix = ["nsenter", f"--net=/proc/{netns}/ns/net", "--"] if netns else []
    r = subprocess.run(prefix + list(args), capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure(f"{' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")


def hardware_address(dev, netns=None):
    prefix = ["nsenter", f"--net=/proc/{netns}/ns/net", "--"] if netns else []
    out = subprocess.run(prefix + ["ip", "-o", "link", "show", "dev", dev], capture_output=True, timeout=30,
                         check=True).stdout.decode()
    m = re.search(r"link/ether ([0-9a-f:]{17})", out)
    if not m:
        raise Failure(f"no hardware address on {dev}: {out!r}")
    return m.group(1)


class ViewerNetwork:
    """The viewer's network namespace, held by a process that sleeps in it, and the veth pair that
    joins it to the namespace this test runs in."""

    def __init__(self, procs):
        # Links are made and dropped only in a namespace made for the run.
        if "ORVANEL_NETNS_ADDRS" not in os.environ:
            raise Failure("not inside a private network namespace (run it under scripts/with-netns.sh)")
        self.holder = procs.start("viewer's network namespace", ["unshare", "-n", "--", "sleep", "3600"])
        ours = os.readlink("/proc/self/ns/net")
        wait_for("the viewer's namespace", lambda: os.readlink(f"/proc/{self.holder.pid}/ns/net") != ours,
                 timeout=30, interval=0.05)
        pid = str(self.holder.pid)
        net_cmd("ip", "link", "add", HOST_SIDE, "type", "veth", "peer", "name", VIEWER_SIDE, "netns", pid)
        # No IPv6 on the veth ends: link-local addresses would give the peers a path the drops miss.
        net_cmd("sysctl", "-qw", f"net.ipv6.conf.{HOST_SIDE}.disable_ipv6=1")
        net_cmd("sysctl", "-qw", f"net.ipv6.conf.{VIEWER_SIDE}.disable_ipv6=1", netns=pid)
        net_cmd("ip", "addr", "add", f"{HOST_ADDR}/24", "dev", HOST_SIDE)
        net_cmd("ip", "link", "set", HOST_SIDE, "up")
        net_cmd("ip", "link", "set", "lo", "up", netns=pid)
        net_cmd("ip", "addr", "add", f"{VIEWER_ADDR}/24", "dev", VIEWER_SIDE, netns=pid)
        net_cmd("ip", "link", "set", VIEWER_SIDE, "up", netns=pid)
        # Each end knows the other's hardware address for good: no neighbour lookup fails during
        # a drop and holds back what TCP sends, which then goes out (and vanishes) on its own
        # timers, as on a network that is gone.
        host_mac, viewer_mac = hardware_address(HOST_SIDE), hardware_address(VIEWER_SIDE, pid)
        net_cmd("ip", "neigh", "replace", VIEWER_ADDR, "lladdr", viewer_mac, "dev", HOST_SIDE, "nud", "permanent")
        net_cmd("ip", "neigh", "replace", HOST_ADDR, "lladdr", host_mac, "dev", VIEWER_SIDE, "nud", "permanent",
                netns=pid)
        # A sink in each namespace, where dropped packets go: a veth pair whose far end takes no
        # frame addressed to another device (and has no address of its own).
        for ns in (None, pid):
            net_cmd("ip", "link", "add", SINK, "type", "veth", "peer", "name", SINK + "-end", netns=ns)
            for dev in (SINK, SINK + "-end"):
                net_cmd("sysctl", "-qw", f"net.ipv6.conf.{dev}.disable_ipv6=1", netns=ns)
                net_cmd("ip", "link", "set", dev, "up", netns=ns)
        self.pid = pid

    def enter(self):
        """The prefix that runs a program in the viewer's namespace."""
        return ["nsenter", f"--net=/proc/{self.pid}/ns/net", "--"]

    def service_sockets(self, port):
        """The viewer's TCP connections to the service as its kernel sees them (ss), one a line."""
        r = subprocess.run(self.enter() + ["ss", "-tnoH", "state", "all", "dst", f"{HOST_ADDR}:{port}"],
                           capture_output=True, timeout=30)
        return [" ".join(line.split()) for line in r.stdout.decode(errors="replace").splitlines() if line.strip()]

    def ends(self):
        return ((HOST_SIDE, None), (VIEWER_SIDE, self.pid))

    def drop(self):
        """From now on every packet to or from the viewer vanishes where it arrives: senders see no
        error and no reply, as when a network is gone. Each veth end's arrivals go to the sink
        (the mirred action is the one at hand where tc's drop action is not built)."""
        for dev, ns in self.ends():
            net_cmd("tc", "qdisc", "add", "dev", dev, "clsact", netns=ns)
            net_cmd("tc", "filter", "add", "dev", dev, "ingress", "protocol", "all", "prio", "1", "u32",
                    "match", "u32", "0", "0", "action", "mirred", "egress", "redirect", "dev", SINK, netns=ns)

    def restore(self):
        """Packets flow again; returns how many each end dropped meanwhile."""
        dropped = {}
        for dev, ns in self.ends():
            prefix = ["nsenter", f"--net=/proc/{ns}/ns/net", "--"] if ns else []
            stats = subprocess.run(prefix + ["tc", "-s", "filter", "show", "dev", dev, "ingress"],
                                   capture_output=True, timeout=30).stdout.decode(errors="replace")
            m = re.search(r"Sent \d+ bytes (\d+) pkt", stats)
            dropped[dev] = int(m.group(1)) if m else None
            net_cmd("tc", "qdisc", "del", "dev", dev, "clsact", netns=ns)
        return dropped


class Vanished(Run):
    def start_server(self):
        # The service listens on the host's end of the veth pair, where the viewer reaches it.
        self.server_log = os.path.join(self.out, "server.log")
        log = open(self.server_log, "a")
        self.server_log_start = log.tell()
        self.server = self.procs.start("orvanel-server", [self.args.server, "--listen", HOST_ADDR, "--port", "0"],
                                       stdout=subprocess.PIPE, stderr=log)
        line = self.server.stdout.readline().decode()
        m = re.search(r"(ws://[\d.]+:\d+/ws)", line)
        if not m:
            raise Failure(f"orvanel-server did not report where it listens: {line!r}")
        self.url = m.group(1)
        self.note(f"server at {self.url}")

    def start_viewer(self, display):
        """The viewer's program, in its own namespace (Run.start_desktop with a prefix)."""
        home = os.path.join(self.tmp, "viewer")
        os.makedirs(home, exist_ok=True)
        env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), ORVANEL_SERVER=self.url,
                          ORVANEL_STUN="")
        log = open(os.path.join(self.out, "viewer.log"), "a")
        p = self.procs.start("orvanel-desktop (viewer)", self.net.enter() + [self.args.desktop], env=env,
                             stdout=log, stderr=log)
        wid = wait_for("the viewer's window", lambda: display.run("xdotool", "search", "--onlyvisible", "--name",
                                                                  "^Orvanel$", check=False).split())
        geo = display.xdotool("getwindowgeometry", wid[0].decode())
        m = re.search(r"Position: (\d+),(\d+)", geo)
        self.origin[display.name] = (int(m.group(1)), int(m.group(2)))
        return p

    def shows(self, display, rel, wanted):
        """A fresh screenshot of `display` and whether it shows `wanted` inside `rel`."""
        path = self.probe(display)
        return path, any(shows_text(text, wanted) for text in readings(path, self.region(display, rel)))

    def timed_wait(self, display, name, rel, wanted, since, limit):
        """Waits until `display` shows `wanted` inside `rel`, at most `limit` s after `since`
        (time.monotonic()); keeps that screenshot. Returns (the time in seconds after `since` at
        which the screenshot that first showed it was taken, the times of the screenshots before
        it that did not show it)."""
        before = []

        def check():
            path, seen = self.shows(display, rel, wanted)
            taken = time.monotonic() - since
            if seen:
                return path, taken
            before.append(taken)
            return None
        left = max(1.0, since + limit - time.monotonic())
        try:
            path, taken = wait_for(f"{wanted!r} on the {display.name}", check, timeout=left, interval=0.25)
        except Failure:
            self.keep(display, name + "-FAILED")
            raise
        self.keep(display, name, path)
        if taken > limit:
            raise Failure(f"the {display.name} showed {wanted!r} only {taken:.1f} s after it was due "
                          f"within {limit:.0f} s")
        return taken, before

    def viewer_address(self, host_address):
        digits = host_address.replace(" ", "")
        others = [a for a in self.handed_out() if a != digits]
        if not others:
            raise Failure("the viewer never registered")
        return others[-1]

    def server_lines_since(self, offset):
        with open(self.server_log, errors="replace") as f:
            f.seek(offset)
            return f.read()

    # ---- the steps ----------------------------------------------------------------------------

    def session(self, address, name):
        self.connect(address)
        self.accept()
        self.session_up(name)
        self.wait_text(self.viewer, name + "-connected-to", SESSION_BAR, "Connected to " + address)
        self.wait_text(self.host, name + "-sharing-with", SESSION_BAR, "Sharing with")

    def host_notices(self, began):
        """The host's window leaves the session and shows the loss within the bound, counted from
        `began`, the start of the viewer's silence; a silence of a few seconds is no loss yet."""
        taken, before = self.timed_wait(self.host, "host-shows-lost", OVERLAY, LOST, began,
                                        PEER_SILENCE_NOTICED + LOADED_MARGIN)
        self.note(f"the host showed the loss {taken:.1f} s after the viewer fell silent"
                  f" (not yet at {before[-1]:.1f} s)" if before else
                  f"the host showed the loss {taken:.1f} s after the viewer fell silent")
        if taken < NO_ALARM_BEFORE:
            raise Failure(f"the host ended the session {taken:.1f} s into the viewer's silence, before "
                          f"{NO_ALARM_BEFORE:.0f} s")
        return taken

    def both_home_then_next_session(self, address):
        """Both windows dismiss the loss, show their home screens (no "Sharing with ..." or
        "Connected to ..." left), and hold a new session."""
        for display, home, rel in ((self.host, "Your address", HOME_LEFT), (self.viewer, "Recent sessions", WINDOW)):
            self.dismiss(display)
            path = self.wait_text(display, "home-after-loss", rel, home)
            for stale in ("Sharing with", "Connected to"):
                if any(shows_text(t, stale) for t in readings(path, self.region(display, SESSION_BAR))):
                    raise Failure(f"the {display.name}'s home screen still shows {stale!r}")
        self.wait_text(self.viewer, "viewer-ready-again", HEADER, "Ready", timeout=90)
        self.session(address, "next-session")
        self.disconnect_both_home()

    def case_dropped(self, address):
        self.session(address, "session")
        began = time.monotonic()
        self.net.drop()
        self.note("every packet of the viewer is dropped from now on")
        self.host_notices(began)
        # The viewer heard nothing from the host either: by the time its packets flow again it has
        # ended the session itself, and it never shows it as live once they do.
        back = time.monotonic()
        dropped = self.net.restore()
        self.note(f"packets of the viewer flow again, {back - began:.1f} s after the drop began (dropped: {dropped})")
        taken, _ = self.timed_wait(self.viewer, "viewer-back-shows-lost", OVERLAY, LOST, back,
                                   RETURN_NOTICED + LOADED_MARGIN)
        self.note(f"the returning viewer showed the loss {taken:.1f} s after its packets flowed again")
        self.both_home_then_next_session(address)

    def case_stopped(self, address):
        self.session(address, "session")
        group = os.getpgid(self.viewer_app.pid)
        began = time.monotonic()
        os.killpg(group, signal.SIGSTOP)
        self.stopped = group
        self.note("the viewer's processes are stopped")
        try:
            self.host_notices(began)
        finally:
            back = time.monotonic()
            os.killpg(group, signal.SIGCONT)
            self.stopped = None
        self.note(f"the viewer's processes go on, {back - began:.1f} s after they were stopped")
        taken, _ = self.timed_wait(self.viewer, "viewer-back-shows-lost", OVERLAY, LOST, back,
                                   RETURN_NOTICED + LOADED_MARGIN)
        self.note(f"the resumed viewer showed the loss {taken:.1f} s after it went on")
        self.both_home_then_next_session(address)

    def case_first_connect(self, address):
        """Every packet of the viewer dropped until the service has closed its connection, which
        the viewer cannot know: its Connect, clicked the moment packets flow again, goes out on
        that dead connection (its socket's send queue grows by it). The viewer learns of the death
        only when TCP sends again, and then the Connect must be sent again on the next connection
        and reach the host's prompt within its 45 s."""
        viewer = self.viewer_address(address)
        self.type_address(address)
        self.click_at(self.viewer, PASSWORD_FIELD)  # left empty
        offset = os.path.getsize(self.server_log)
        began = time.monotonic()
        self.net.drop()
        self.note("every packet of the viewer is dropped from now on")
        # The service gives up on the silent viewer; its close, and everything it sends, vanish.
        gone = re.compile(rf"connection (\d+): {viewer} offline")
        wait_for("the service to close the silent viewer's connection",
                 lambda: gone.search(self.server_lines_since(offset)), timeout=SERVICE_GIVES_UP + 60, interval=0.5)
        self.note(f"the service closed the viewer's connection {time.monotonic() - began:.1f} s into the drop")
        self.keep(self.viewer, "dropped-service-gone")
        port = self.url.rsplit(":", 1)[1].split("/")[0]

        held = self.net.service_sockets(port)
        dropped = self.net.restore()
        offset = os.path.getsize(self.server_log)
        clicked = time.monotonic()
        self.click_at(self.viewer, CONNECT)  # the moment packets flow again
        self.note(f"packets of the viewer flow again (dropped: {dropped}) {time.monotonic() - began:.1f} s into "
                  "the drop; Connect clicked at once")
        self.queued_on_dead_connection(port, held)
        self.wait_text(self.viewer, "connecting", OVERLAY, WAITING, timeout=30)

        # The request reaches the host's prompt within the connect limit; the viewer's spinner
        # ending first is a failure too. A screenshot of each window in turn.
        outcome = {}

        def ended():
            _, prompted = self.shows(self.host, OVERLAY, PROMPT_TEXT)
            if prompted:
                outcome["prompt"] = time.monotonic() - clicked
                return True
            path = self.probe(self.viewer)
            texts = list(readings(path, self.region(self.viewer, OVERLAY)))
            outcome["last"] = " | ".join(texts)
            if not any(shows_text(t, WAITING) for t in texts):
                outcome["ended"] = time.monotonic() - clicked
                return True
            return False
        try:
            wait_for("the first Connect to reach the host or end", ended, timeout=CONNECT_LIMIT + LOADED_MARGIN,
                     interval=0.5)
        except Failure as e:
            self.keep(self.viewer, "connect-never-ended-FAILED")
            self.keep(self.host, "connect-never-ended-FAILED")
            raise Failure(f"{e}: the viewer showed {outcome.get('last')!r}; service since: "
                          f"{self.server_lines_since(offset)[-2000:]!r}") from None
        if "prompt" not in outcome:
            self.keep(self.viewer, "first-connect-ended-FAILED")
            raise Failure(f"the first Connect ended {outcome['ended']:.1f} s after it was clicked with "
                          f"{outcome['last']!r}, not at the host's prompt")
        self.keep(self.host, "first-connect-prompt")
        self.note(f"the first Connect reached the host's prompt {outcome['prompt']:.1f} s after it was clicked")
        self.accept()
        self.session_up("first-connect-session")
        self.disconnect_both_home()

    def queued_on_dead_connection(self, port, held):
        """The viewer's Connect went out on its old connection, the one the service closed: that
        socket was open when Connect was clicked, and its send queue grew before it went away.
        Otherwise the viewer knew of the death first, and this case was not reached."""
        def queue(lines):
            for line in lines:
                f = line.split()
                if f[0] == "ESTAB" and len(f) > 2 and f[2].isdigit():
                    return int(f[2])
            return None
        before = queue(held)
        if before is None:
            raise Failure(f"the viewer's old connection was no longer open when Connect was clicked: {held}")
        seen = {}

        def grew():
            now = self.net.service_sockets(port)
            seen["last"] = now
            size = queue(now)
            if size is None:
                raise Failure(f"the viewer's old connection went away before the Connect went out on it: {now}")
            return size > before
        wait_for("the Connect in the old connection's send queue", grew, timeout=30, interval=0.05)
        self.note(f"the Connect went out on the dead connection: {held} then {seen['last']}")

    def main(self):
        self.stopped = None
        self.net = ViewerNetwork(self.procs)
        self.start_server()
        self.host = Display(self.procs, "host", HOST_SIZE)
        self.viewer = Display(self.procs, "viewer", VIEWER_SIZE)
        self.host.run("display", "-window", "root", background(os.path.join(self.tmp, "a.ppm"), BLOCKS_A), check=False)
        self.host_app = self.start_desktop(self.host, "host")
        self.viewer_app = self.start_viewer(self.viewer)
        address = self.address_of(self.host)
        self.note(f"host address {address}")
        self.wait_text(self.viewer, "viewer-ready", HEADER, "Ready", timeout=120)
        {"dropped": self.case_dropped, "stopped": self.case_stopped,
         "first_connect": self.case_first_connect}[self.args.case](address)

    def before_stop(self):
        # A stopped viewer would not end on SIGTERM; dropped packets would hold up nothing, but
        # they go too so that the evidence above shows the windows as they were.
        if getattr(self, "stopped", None):
            try:
                os.killpg(self.stopped, signal.SIGCONT)
            except ProcessLookupError:
                pass


def parse():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True, choices=("dropped", "stopped", "first_connect"))
    ap.add_argument("--server", required=True)
    ap.add_argument("--desktop", required=True)
    ap.add_argument("--out", required=True)
    return ap.parse_args()


if __name__ == "__main__":
    run = Vanished(parse())
    run_to_end(run, before_stop=run.before_stop)
