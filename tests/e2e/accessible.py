#!/usr/bin/env python3
"""Reads the accessibility tree of the programs on one D-Bus session (the one in its
environment) over AT-SPI, each time a line arrives on its standard input, and answers with one
line of JSON: {"nodes": [...]} or {"error": "..."}. Each node has its role, name, text (with the
texts of the nodes inside it in place of their embedded-object marks), its extents in screen
pixels (x, y, w, h), whether its text holds the texts of nodes inside it, and the index of its
parent (-1 for a program).

desktop.Display starts one of these per X display and keeps it while the run lasts: the AT-SPI
library binds a process to one accessibility bus, and each display has its own."""

import json
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

EMBEDDED = "\ufffc"
MAX_NODES = 5000  # a page of ours has about a hundred; this bounds a runaway tree
MAX_TEXT = 4096  # characters read of one node's text


def own_text(a):
    try:
        t = a.get_text_iface()
    except Exception:  # noqa: BLE001 - a node without the text interface
        return ""
    if t is None:
        return ""
    n = Atspi.Text.get_character_count(t)
    return Atspi.Text.get_text(t, 0, min(n, MAX_TEXT)) if n > 0 else ""


def extents(a):
    try:
        c = a.get_component_iface()
    except Exception:  # noqa: BLE001
        return None
    if c is None:
        return None
    r = Atspi.Component.get_extents(c, Atspi.CoordType.SCREEN)
    return [r.x, r.y, r.width, r.height]


def walk(a, parent, nodes):
    if len(nodes) >= MAX_NODES:
        return ""
    me = len(nodes)
    # Each property is a round trip to the program: only those a reading needs. (A node the page
    # hides is not in the tree at all, so its states are not asked for.)
    node = {"role": a.get_role_name(), "name": a.get_name() or "", "text": "", "box": extents(a),
            "parent": parent, "embeds": False}
    nodes.append(node)
    inner = []
    for i in range(a.get_child_count()):
        child = a.get_child_at_index(i)
        if child is not None:
            inner.append(walk(child, me, nodes))
    text = own_text(a)
    if EMBEDDED in text:
        node["embeds"] = True
        parts = text.split(EMBEDDED)
        text = parts[0]
        for k, part in enumerate(parts[1:]):
            text += (inner[k] if k < len(inner) else "") + part
    node["text"] = text
    return text


def tree():
    desktop = Atspi.get_desktop(0)
    desktop.clear_cache()  # the tree is read afresh each time, never from what an earlier read kept
    nodes = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None:
            walk(app, -1, nodes)
    return nodes


def main():
    # The interfaces' getters are marked deprecated, and their replacements are not bound in
    # Debian 12's typelib: nothing to warn about.
    warnings.simplefilter("ignore", DeprecationWarning)
    # A loaded machine answers slowly: a call may take seconds before it counts as lost.
    Atspi.set_timeout(20000, 60000)
    for _ in sys.stdin:
        for attempt in range(3):  # a node that went away while it was read: the tree is read again
            try:
                answer = {"nodes": tree()}
                break
            except Exception as e:  # noqa: BLE001
                answer = {"error": f"{type(e).__name__}: {e}"}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
