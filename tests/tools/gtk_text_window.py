#!/usr/bin/python3
# A plain GTK text window for the desktop tests, the counterpart of text_window.cpp: it writes what it holds to a
# file after every change, and "<file>.active" once it has the keyboard focus. GTK fetches a pasted clipboard
# while its main loop goes on, as most desktop applications do.
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402


def save(path, data):
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


def main():
    if len(sys.argv) < 3:
        return 2
    title, path = sys.argv[1], sys.argv[2]
    window = Gtk.Window(title=title)
    window.set_default_size(480, 240)
    view = Gtk.TextView()
    window.add(view)
    buffer = view.get_buffer()

    def changed(_):
        start, end = buffer.get_bounds()
        save(path, buffer.get_text(start, end, True).encode("utf-8"))

    def focused(*_):
        if window.has_toplevel_focus() and view.has_focus():
            save(path + ".active", b"")

    buffer.connect("changed", changed)
    window.connect("notify::has-toplevel-focus", focused)
    view.connect("focus-in-event", lambda *_: (focused(), False)[1])
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    view.grab_focus()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
