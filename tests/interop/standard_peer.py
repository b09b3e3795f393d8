"""What the standard-peer runs share: the namespace's private range, the connection service, a
desktop window on its own X server, and Debian's chromium as the other peer (chromium_peer.mjs,
driven line by line over its stdin and stdout)."""

import json
import os
import re
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
sys.dont_write_bytecode = True  # nothing left behind in the source tree
sys.path.insert(0, E2E)
from desktop import Display, Failure, Picture, Processes, set_log, wait_for  # noqa: E402,F401

# Chromium gathers no candidates on loopback addresses, which is all with-netns.sh puts on its
# veth ends: these two of a private range, given to the same two ends, exist only inside the
# namespace as well.
PRIVATE = (("orv0", "10.77.0.1/24"), ("orv1", "10.77.0.2/24"))


def add_private_range():
    """Puts the private range on the namespace's veth pair (only inside with-netns.sh)."""
    if not os.environ.get("ORVANEL_NETNS_ADDRS"):
        raise Failure("not inside scripts/with-netns.sh: refusing to change this network's addresses")
    for dev, addr in PRIVATE:
        subprocess.run(["ip", "addr", "add", addr, "dev", dev], check=True)


class Log:
    def __init__(self, out):
        os.makedirs(out, exist_ok=True)
        for old in os.listdir(out):
            if old.endswith(".png"):
                os.remove(os.path.join(out, old))
        self.out = out
        self.file = open(os.path.join(out, "run.log"), "w")
        set_log(self.note)

    def note(self, text):
        line = f"[{time.strftime('%H:%M:%S')}] {text}"
        print(line, flush=True)
        self.file.write(line + "\n")
        self.file.flush()


def start_server(procs, server, out):
    """The real connection service on a free port; returns (url, log path)."""
    log_path = os.path.join(out, "server.log")
    p = procs.start("orvanel-server", [server, "--listen", "127.0.0.1", "--port", "0"],
                    stdout=subprocess.PIPE, stderr=open(log_path, "w"))
    line = p.stdout.readline().decode()
    m = re.search(r"(ws://127\.0\.0\.1:\d+/ws)", line)
    if not m:
        raise Failure(f"orvanel-server did not report where it listens: {line!r}")
    return m.group(1), log_path


def registered(server_log):
    with open(server_log, errors="replace") as f:
        return re.findall(r"registered as (\d{9})", f.read())


def start_desktop(procs, display, desktop, url, home, log_path):
    """An orvanel-desktop window on `display`; returns (process, window origin)."""
    env = display.env(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), ORVANEL_SERVER=url, ORVANEL_STUN="")
    log = open(log_path, "a")
    p = procs.start("orvanel-desktop", [desktop], env=env, stdout=log, stderr=log)
    wid = wait_for("the desktop window", lambda: display.run("xdotool", "search", "--onlyvisible", "--name",
                                                             "^Orvanel$", check=False).split(), timeout=90)
    geo = display.xdotool("getwindowgeometry", wid[0].decode())
    m = re.search(r"Position: (\d+),(\d+)", geo)
    return p, (int(m.group(1)), int(m.group(2)))


class Chromium:
    """Debian's chromium with the peer page; every call waits for its answer line."""

    def __init__(self, procs, out, node, node_modules):
        if not os.path.isdir(os.path.join(node_modules, "playwright-core")):
            raise Failure(f"no playwright-core in {node_modules}: run scripts/install-deps.sh --page-tests")
        env = dict(os.environ, ORVANEL_NODE_MODULES=node_modules)
        env.pop("DISPLAY", None)  # headless: it needs no X server, and must not meet one
        self.stderr = open(os.path.join(out, "chromium.log"), "w")
        self.p = procs.start("chromium peer", [node, os.path.join(HERE, "chromium_peer.mjs")], env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        first = self._line(120)
        if not first.get("ready"):
            raise Failure(f"the chromium peer did not start: {first}")
        self.version = first.get("version")

    def _line(self, timeout):
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Failure(f"the chromium peer gave no answer within {timeout} s")
            ready, _, _ = select.select([self.p.stdout], [], [], left)
            if ready:
                line = self.p.stdout.readline()
                if not line:
                    raise Failure(f"the chromium peer ended (exit {self.p.poll()}); see chromium.log")
                return json.loads(line)

    def call(self, cmd, timeout=60, **args):
        self.p.stdin.write((json.dumps(dict(args, cmd=cmd)) + "\n").encode())
        self.p.stdin.flush()
        reply = self._line(timeout)
        if not reply.get("ok"):
            raise Failure(f"chromium peer {cmd}: {reply.get('error')}")
        return reply

    def state(self):
        r = self.call("state")
        return r["state"], r["stats"], r.get("pageErrors", [])

    def quit(self):
        try:
            self.call("quit", timeout=30)
        except Failure:
            pass


def tmpdir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
