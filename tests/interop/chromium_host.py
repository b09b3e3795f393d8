#!/usr/bin/env python3
"""Debian's chromium as the host to a real viewer window: chromium registers with the real
orvanel-server and accepts the viewer's request; its picture is a canvas track (H.264), which it
sends with a key frame at the start and after that only on a request or a change of resolution.
The viewer window, driven with xdotool as a person would, connects to chromium's address; its
picture must show within 2 s of the session, keep changing for 20 s, show again within 1 s after
chromium changes resolution, and show chromium's colour bars within 8 levels. Runs inside
scripts/with-netns.sh; screenshots of the viewer window and of chromium's canvas go to the output
directory.

Usage: chromium_host.py --server PATH --desktop PATH --node PATH --node-modules DIR --out DIR
"""

import argparse
import os
import re
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from standard_peer import E2E, Chromium, Display, Failure, Picture, add_private_range, wait_for  # noqa: E402

sys.path.insert(0, E2E)
from two_windows import Run  # noqa: E402
from desktop import run_to_end  # noqa: E402

VIEWER_SIZE = (1600, 1000)
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]  # as peer_page.js draws them, over the top 60 % of its canvas
GREY, ORANGE, BLOCK = (60, 60, 60), (255, 128, 0), (250, 250, 250)
# Each check reads the first picture of a size: a key frame chromium encodes at whatever bit rate
# it has then (down to 45 kbit/s on a loaded machine, where its bars came 5 levels off). A wrong
# range (limited read as full) or matrix (BT.601 against BT.709) puts bars 11 to 44 levels off.
LEVELS = 8
SHOW_WITHIN = 2.0  # s from the session's acceptance to the first picture
AGAIN_WITHIN = 1.0  # s from chromium's change of resolution to its new picture
CHANGING_FOR = 20.0  # s the picture must keep changing
# s the moving block may stay in one place on the viewer: each look is a screenshot read whole,
# which takes 0.5 s and more on a loaded machine, so a stand-still is known only to a look or two
# (2.1 s seen on 2 busy cores); a viewer that stops showing the track stays still to the end.
STILL_AT_MOST = 3.0


class Placed:
    """Where chromium's picture lies on the viewer's screen, found from its yellow and blue bars."""

    def __init__(self, pic, box, size):
        w, h = size
        x0, y0, x1, y1 = box
        yellow = pic.find(BARS[1], tolerance=40, box=box)
        blue = pic.find(BARS[6], tolerance=40, box=box)
        if not yellow or not blue or yellow[2] < 400 or blue[2] < 400:
            raise LookupError("no bars")
        self.s = (blue[0] - yellow[0]) / (5 * w / 8)
        if self.s <= 0.1:
            raise LookupError("bars out of order")
        self.x0 = yellow[0] - 1.5 * w / 8 * self.s
        self.y0 = yellow[1] - 0.3 * h * self.s
        self.size = size

    def at(self, fx, fy):
        w, h = self.size
        return self.x0 + fx * w * self.s, self.y0 + fy * h * self.s

    def band(self):
        w, h = self.size
        (bx0, by0), (bx1, by1) = self.at(0.01, 0.62), self.at(0.99, 0.98)
        return int(bx0), int(by0), int(bx1), int(by1)


class HostRun(Run):
    def window_box(self):
        x, y = self.origin["viewer"]
        return (x, y, x + self.window_size[0], y + self.window_size[1])

    def leave_evidence(self):
        super().leave_evidence()
        chromium = getattr(self, "chromium", None)
        if chromium and chromium.p.poll() is None:
            try:
                st, stats, errors = chromium.state()
                self.note(f"chromium's side: {st}; stats {stats}; page errors {errors}")
                sdp = chromium.call("sdp")
                with open(os.path.join(self.out, "sdp.txt"), "w") as f:
                    f.write(f"offer:\n{sdp.get('offer')}\nanswer:\n{sdp.get('answer')}\n")
            except Failure as e:
                self.note(f"no state from chromium: {e}")

    def placed(self, pic, size):
        try:
            return Placed(pic, self.window_box(), size)
        except LookupError:
            return None

    def look(self, size, band_colour):
        """The viewer's screen now: (time taken, picture, placement, block centre) once it shows
        chromium's picture of `size` with its band in `band_colour`, else None."""
        taken = time.time()
        path = self.probe(self.viewer, tree=False)
        pic = Picture(path)
        p = self.placed(pic, size)
        if not p:
            return None
        band = p.band()
        coloured = pic.find(band_colour, tolerance=40, box=band)
        if not coloured or coloured[2] < 0.3 * (band[2] - band[0]) * (band[3] - band[1]):
            return None
        block = pic.find(BLOCK, tolerance=30, box=band)
        return taken, path, pic, p, (block[0] if block else None)

    def main(self):
        add_private_range()
        self.start_server()
        self.viewer = Display(self.procs, "viewer", VIEWER_SIZE)
        self.viewer_app = self.start_desktop(self.viewer, "viewer")
        wid = self.viewer.xdotool("search", "--onlyvisible", "--name", "^Orvanel$").split()[0]
        geo = self.viewer.xdotool("getwindowgeometry", wid)
        self.window_size = tuple(int(v) for v in re.search(r"Geometry: (\d+)x(\d+)", geo).groups())
        self.chromium = Chromium(self.procs, self.out, self.args.node, self.args.node_modules)
        self.note(f"chromium {self.chromium.version}")
        self.chromium.call("start", role="host", url=self.url)
        cid = wait_for("chromium's registration", lambda: self.chromium.state()[0]["id"], timeout=60)
        address = f"{cid[0:3]} {cid[3:6]} {cid[6:9]}"
        self.note(f"chromium registered as {address}")

        self.connect(address)
        st = wait_for("chromium accepting the session", lambda: self.chromium.state()[0]["accepted"], timeout=60)
        accepted = st["at"] / 1000

        # The first picture, within 2 s of the session.
        size = (1280, 720)
        first = wait_for("chromium's picture on the viewer", lambda: self.look(size, GREY), timeout=60, interval=0.05)
        took = first[0] - accepted
        self.keep(self.viewer, "first-picture", first[1])
        self.chromium.call("shot", path=os.path.join(self.out, "chromium-canvas.png"), selector="#source")
        st, stats, _ = self.chromium.state()
        self.note(f"first picture on the viewer {took:.2f} s after chromium accepted; connected "
                  f"{st['connectedAt'] - st['offerAt']} ms after the offer; outbound {stats.get('outbound')}")
        if took > SHOW_WITHIN:
            raise Failure(f"the first picture showed {took:.2f} s after the session began (at most {SHOW_WITHIN} s)")
        self.check_bars(first[2], first[3])

        # The picture keeps changing for 20 s: the moving block never stays put for long.
        # Chromium's own changes of resolution (its bandwidth estimate ramping up) are counted
        # as they show in its stats: each comes with a key frame of its own.
        start = self.chromium.state()[1]["outbound"]
        sizes = [(start["frameWidth"], start["frameHeight"])]
        timeline = [(0, ())]  # (s after the session began, (width, height, key frames, PLI, FIR))
        last_x, last_change, longest, looks = None, time.time(), 0.0, 0
        end = time.time() + CHANGING_FOR
        while time.time() < end:
            seen = self.look(size, GREY)
            now = time.time()
            if seen and seen[4] is not None:
                looks += 1
                if last_x is None or abs(seen[4] - last_x) > 2:
                    last_x, last_change = seen[4], now
            longest = max(longest, now - last_change)
            out = self.chromium.state()[1]["outbound"]
            mark = (out["frameWidth"], out["frameHeight"], out["keyFramesEncoded"], out["pliCount"], out["firCount"])
            if mark != timeline[-1][1]:
                timeline.append((round(now - accepted, 2), mark))
            if (out["frameWidth"], out["frameHeight"]) != sizes[-1]:
                sizes.append((out["frameWidth"], out["frameHeight"]))
            time.sleep(0.05)
        self.keep(self.viewer, "after-20-s")
        done = self.chromium.state()[1]["outbound"]
        keys = done["keyFramesEncoded"] - start["keyFramesEncoded"]
        asked = done["pliCount"] + done["firCount"] - start["pliCount"] - start["firCount"]
        if (done["frameWidth"], done["frameHeight"]) != sizes[-1]:
            sizes.append((done["frameWidth"], done["frameHeight"]))
        self.note(f"over {CHANGING_FOR:.0f} s: {looks} looks, the block stood still at most {longest:.2f} s; "
                  f"chromium encoded {done['framesEncoded'] - start['framesEncoded']} pictures, {keys} key "
                  f"frames, on {asked} requests (PLI {done['pliCount']}, FIR {done['firCount']}) and "
                  f"{len(sizes) - 1} changes of its resolution {sizes}; {done}")
        self.note(f"chromium's sender as it went (s, (width, height, key frames, PLI, FIR)): {timeline[1:]}")
        if longest > STILL_AT_MOST:
            raise Failure(f"the viewer's picture stood still for {longest:.2f} s (at most {STILL_AT_MOST} s)")
        # The picture kept showing from a sender that makes no key frame of its own accord. One
        # more is allowed: a request made just before the count began, answered just after.
        if keys > asked + len(sizes) - 1 + 1:
            raise Failure(f"chromium sent {keys} key frames on {asked} requests and {len(sizes) - 1} changes of "
                          f"resolution: not a sender that waits for requests")

        # A change of resolution: the new picture within 1 s.
        size = (960, 720)
        resized = self.chromium.call("resize", width=size[0], height=size[1])["at"] / 1000
        again = wait_for("chromium's resized picture on the viewer", lambda: self.look(size, ORANGE), timeout=30,
                         interval=0.02)
        took = again[0] - resized
        self.keep(self.viewer, "resized-picture", again[1])
        self.chromium.call("shot", path=os.path.join(self.out, "chromium-canvas-resized.png"), selector="#source")
        st, stats, errors = self.chromium.state()
        self.note(f"the resized picture showed {took:.2f} s after the change; outbound {stats.get('outbound')}")
        if took > AGAIN_WITHIN:
            raise Failure(f"the resized picture showed {took:.2f} s after the change (at most {AGAIN_WITHIN} s)")
        self.check_bars(again[2], again[3])
        if st["signalErrors"] or st["serviceErrors"] or errors:
            raise Failure(f"signal errors {st['signalErrors']}, service errors {st['serviceErrors']}, page {errors}")
        self.chromium.quit()

    def check_bars(self, pic, placed):
        got = [pic.at(*placed.at((i + 0.5) / 8, 0.3)) for i in range(len(BARS))]
        worst = max(abs(a - b) for g, c in zip(got, BARS) for a, b in zip(g, c))
        self.note(f"colour bars on the viewer: {got} (worst {worst} levels)")
        if worst > LEVELS:
            raise Failure(f"colour bars off by {worst} levels (at most {LEVELS}): {list(zip(BARS, got))}")


def parse():
    ap = argparse.ArgumentParser()
    for name in ("--server", "--desktop", "--node", "--node-modules", "--out"):
        ap.add_argument(name, required=True)
    return ap.parse_args()


if __name__ == "__main__":
    run = HostRun(parse())
    run_to_end(run)
