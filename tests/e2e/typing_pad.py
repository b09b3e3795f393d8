#!/usr/bin/env python3
"""A text field on the host for the key tests: a GTK window at the given place that takes the
keyboard focus, shows what is typed into it, and writes two files: every key press as
"keysym-name state-in-hex" (one a line) and the field's whole text after each change. SIGUSR1
empties the field.

Usage: typing_pad.py X Y W H PRESSES_FILE TEXT_FILE
"""

import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    x, y, w, h = (int(v) for v in sys.argv[1:5])
    presses = open(sys.argv[5], "w", buffering=1)
    text_path = sys.argv[6]

    win = Gtk.Window(title="typing pad")
    win.set_default_size(w, h)
    win.move(x, y)
    entry = Gtk.Entry()
    css = Gtk.CssProvider()
    css.load_from_data(b"entry { font-size: 28px; }")
    entry.get_style_context().add_provider(css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    win.add(entry)

    def on_key(_widget, event):
        presses.write(f"{Gdk.keyval_name(event.keyval)} {int(event.state):x}\n")
        return False

    def on_changed(_entry):
        with open(text_path + ".new", "w") as f:
            f.write(entry.get_text())
        os.replace(text_path + ".new", text_path)

    entry.connect("key-press-event", on_key)
    entry.connect("changed", on_changed)
    win.connect("destroy", Gtk.main_quit)
    win.show_all()

    def take_focus():
        # No window manager gives it the focus: the window takes it itself.
        gdk_window = win.get_window()
        if gdk_window is not None:
            gdk_window.focus(Gdk.CURRENT_TIME)
        entry.grab_focus()
        return False

    def clear():
        entry.set_text("")
        on_changed(entry)
        return True

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, clear)
    on_changed(entry)
    GLib.timeout_add(200, take_focus)
    Gtk.main()


if __name__ == "__main__":
    main()
