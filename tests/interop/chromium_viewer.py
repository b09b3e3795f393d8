#!/usr/bin/env python3
"""Debian's chromium as the viewer of a real host window: it registers with the real
orvanel-server, asks for a session with the host's unattended password, answers the host's
offer, and then must decode the track (frames decoded growing, none dropped, the host's colour
bars within 4 levels), read every META, CURSOR and picture frame of the data channel, and have
a mouse_move and a key it sends land on the host's X server, where xev records them. Runs
inside scripts/with-netns.sh; screenshots of the host's screen and of chromium's video go to
the output directory.

Usage: chromium_viewer.py --server PATH --desktop PATH --node PATH --node-modules DIR --out DIR
"""

import argparse
import hashlib
import json
import os
import re
import sys
import uuid

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standard_peer import (Chromium, Display, Failure, Log, Processes, add_private_range, registered,  # noqa: E402
                           start_desktop, start_server, tmpdir, wait_for)

HOST_SIZE = (1920, 1080)
PASSWORD = "interop-unattended-7"
# The host's screen: colour bars along the top, above the program's window (which the X server
# without a window manager centres), a dark background elsewhere.
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
        (0, 0, 0)]
BAR_H = 150
BACKGROUND = (40, 40, 40)
RECORDER = (1560, 420, 320, 380)  # xev's window: what reaches the host's X server
LEVELS = 4


def background(path):
    w, h = HOST_SIZE
    rows = []
    bar_row = bytearray()
    bw = w // len(BARS)
    for c in BARS:
        bar_row += bytes(c) * bw
    plain = bytes(BACKGROUND) * w
    for y in range(h):
        rows.append(bar_row if y < BAR_H else plain)
    with open(path, "wb") as f:
        f.write(f"P6 {w} {h} 255\n".encode())
        f.write(b"".join(rows))
    return path


def unattended_file(data_dir, password):
    """The host's stored unattended setting, as the program saves it: a salted SHA-256."""
    os.makedirs(data_dir, exist_ok=True)
    salt = uuid.uuid4().hex
    digest = hashlib.sha256(f"{salt}|{password}".encode()).hexdigest()
    with open(os.path.join(data_dir, "unattended.json"), "w") as f:
        json.dump({"enabled": True, "salt": salt, "hash": digest}, f)


def main(args, log, procs):
    add_private_range()
    url, server_log = start_server(procs, args.server, args.out)
    log.note(f"server at {url}")
    tmp = tmpdir("orvanel-interop-")
    host = Display(procs, "host", HOST_SIZE)
    host.run("display", "-window", "root", background(os.path.join(tmp, "bars.ppm")), check=False)
    xev_log = open(os.path.join(args.out, "host-input.log"), "w")
    rx, ry, rw, rh = RECORDER
    procs.start("xev", ["xev", "-geometry", f"{rw}x{rh}+{rx}+{ry}", "-event", "keyboard", "-event", "mouse"],
                env=host.env(), stdout=xev_log)
    home = os.path.join(tmp, "host")
    unattended_file(os.path.join(home, "data", "org.orvanel.desktop"), PASSWORD)
    _, origin = start_desktop(procs, host, args.desktop, url, home, os.path.join(args.out, "host.log"))
    address = wait_for("the host's registration", lambda: registered(server_log), timeout=90)[0]
    log.note(f"host window at {origin}, registered as {address}")

    chromium = Chromium(procs, args.out, args.node, args.node_modules)
    log.note(f"chromium {chromium.version}")
    chromium.call("start", role="viewer", url=url, target=address, password=PASSWORD)
    seen = {}

    def decoding():
        st, stats, errors = chromium.state()
        seen.update(st=st, stats=stats, errors=errors)
        inbound = stats.get("inbound") or {}
        return (st["connectionState"] == "connected" and st["channelState"] == "open" and st["metas"]
                and st["cursors"] > 0 and st["pictures"] > 0 and (inbound.get("framesDecoded") or 0) >= 15)
    try:
        wait_for("chromium decoding the host's track", decoding, timeout=60, interval=0.5)
    except Failure as e:
        st = seen.get("st", {})
        raise Failure(f"{e}; connection {st.get('connectionState')}, channel {st.get('channelState')}, "
                      f"stats {seen.get('stats')}, service errors {st.get('serviceErrors')}, "
                      f"signal errors {st.get('signalErrors')}, unexpected {st.get('unexpected')}, "
                      f"candidates {st.get('localCandidates')} / {st.get('remoteCandidates')}")
    st = seen["st"]
    log.note(f"connected {st['connectedAt'] - st['offerAt']} ms after the offer; channel open "
             f"{st['channelOpenAt'] - st['offerAt']} ms after it; chromium's candidates {st['localCandidates']}")
    first = seen["stats"]["inbound"]

    # The track keeps decoding, with nothing dropped.
    def grown():
        st, stats, _ = chromium.state()
        seen.update(st=st, stats=stats)
        return stats["inbound"]["framesDecoded"] >= first["framesDecoded"] + 30
    wait_for("30 more pictures decoded", grown, timeout=60, interval=0.5)
    inbound = seen["stats"]["inbound"]
    log.note(f"inbound: {inbound}")
    if inbound["framesDropped"] != 0:
        raise Failure(f"chromium dropped {inbound['framesDropped']} pictures: {inbound}")

    # The data channel: every frame parsed, META first and matching the track's size.
    st = seen["st"]
    if st["badFrames"]:
        raise Failure(f"data-channel frames that did not parse: {st['badFrames']}")
    meta = st["metas"][0]
    log.note(f"META {meta}; {st['pictures']} pictures ({st['keyPictures']} key), {st['cursors']} cursor "
             f"frames, kinds {st['pictureKinds']}")
    if meta["afterPictures"] != 0:
        raise Failure(f"the first META came after {meta['afterPictures']} pictures on the channel")
    if (meta["width"], meta["height"]) != (inbound["frameWidth"], inbound["frameHeight"]):
        raise Failure(f"META says {meta['width']}x{meta['height']}, the track decodes "
                      f"{inbound['frameWidth']}x{inbound['frameHeight']}")
    if (meta["screen_width"], meta["screen_height"]) != HOST_SIZE or meta["codec"] != "h264":
        raise Failure(f"META does not describe the host's screen: {meta}")

    # Colour bars through chromium's decoder.
    bw = HOST_SIZE[0] // len(BARS)
    points = [((i * bw + bw / 2) / HOST_SIZE[0], (BAR_H / 2) / HOST_SIZE[1]) for i in range(len(BARS))]
    got = chromium.call("sample", points=points)["colours"]
    worst = max(abs(a - b) for g, c in zip(got, BARS) for a, b in zip(g, c))
    log.note(f"colour bars through chromium's decoder: {got} (worst {worst} levels)")
    chromium.call("shot", path=os.path.join(args.out, "01-chromium-video.png"), selector="#remote")
    host.shot(os.path.join(args.out, "02-host-screen.png"), tree=False)
    if worst > LEVELS:
        raise Failure(f"colour bars off by {worst} levels (at most {LEVELS}): {list(zip(BARS, got))}")

    # Input: a pointer move onto xev's window and a key, as the viewer's page sends them.
    target = (rx + rw // 2, ry + rh // 2)
    fx, fy = target[0] / HOST_SIZE[0], target[1] / HOST_SIZE[1]
    chromium.call("input", events=[{"type": "mouse_move", "x": fx, "y": fy}])

    def pointer_there():
        out = host.xdotool("getmouselocation")
        m = re.search(r"x:(\d+) y:(\d+)", out)
        return m and abs(int(m.group(1)) - target[0]) <= 2 and abs(int(m.group(2)) - target[1]) <= 2
    wait_for(f"the host's pointer at {target}", pointer_there, timeout=30)
    chromium.call("input", events=[{"type": "key_down", "code": "KeyK", "key": "k"},
                                   {"type": "key_up", "code": "KeyK", "key": "k"}])

    def recorded():
        xev_log.flush()
        with open(xev_log.name) as f:
            text = f.read()
        motion = [tuple(map(int, m)) for m in re.findall(r"MotionNotify event.*?root:\((\d+),(\d+)\)", text, re.S)]
        press = re.search(r"KeyPress event.*?keysym 0x[0-9a-f]+, k\)", text, re.S)
        release = re.search(r"KeyRelease event.*?keysym 0x[0-9a-f]+, k\)", text, re.S)
        near = [p for p in motion if abs(p[0] - target[0]) <= 2 and abs(p[1] - target[1]) <= 2]
        return near if press and release else None
    near = wait_for("the move and the key in xev's record on the host", recorded, timeout=30)
    log.note(f"xev saw the pointer at {near[-1]} (sent for {target}) and k pressed and released")

    # The host's CURSOR frames follow the pointer there.
    def cursor_there():
        c = chromium.state()[0]["lastCursor"]
        return c and abs(c["x"] - fx) < 0.01 and abs(c["y"] - fy) < 0.01 and c
    c = wait_for("a CURSOR frame at the moved pointer", cursor_there, timeout=30)
    log.note(f"CURSOR {c} for the pointer at {fx:.4f},{fy:.4f}")

    st, stats, errors = chromium.state()
    host.shot(os.path.join(args.out, "03-host-input.png"), tree=False)
    chromium.call("shot", path=os.path.join(args.out, "04-chromium-video-end.png"), selector="#remote")
    log.note(f"at the end: inbound {stats['inbound']}, codecs {stats.get('codecs')}")
    if stats["inbound"]["framesDropped"] != 0:
        raise Failure(f"chromium dropped pictures: {stats['inbound']}")
    if st["badFrames"] or st["signalErrors"] or st["serviceErrors"]:
        raise Failure(f"bad frames {st['badFrames']}, signal errors {st['signalErrors']}, "
                      f"service errors {st['serviceErrors']}")
    if errors:
        raise Failure(f"errors on chromium's page: {errors}")
    chromium.quit()


def parse():
    ap = argparse.ArgumentParser()
    for name in ("--server", "--desktop", "--node", "--node-modules", "--out"):
        ap.add_argument(name, required=True)
    return ap.parse_args()


if __name__ == "__main__":
    args = parse()
    log = Log(args.out)
    procs = Processes()
    status = 0
    try:
        main(args, log, procs)
        log.note("passed")
    except Exception as e:  # noqa: BLE001 - every failure is reported the same way
        log.note(f"FAILED: {type(e).__name__}: {e}")
        status = 1
    finally:
        procs.stop_all()
    sys.exit(status)
