"""A desktop program the user copied from, for the end-to-end tests: puts a
text ("text WORDS") or a PNG image ("image PATH") on the desktop's clipboard
the way GTK programs do (every text or image format GTK offers), prints
"ready" once it owns the clipboard and keeps it until it is ended.

On X11 any client may take the clipboard at once. On Wayland only the client
with the keyboard focus may: the program shows a small window of its own and
takes the clipboard when that window gets the focus (a key pressed on the
desktop gives it the focus when the compositor has given it none yet)."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

kind, value = sys.argv[1], sys.argv[2]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
held = False


def hold(*_):
    global held
    if held:
        return False
    held = True
    if kind == "text":
        clipboard.set_text(value, -1)
    else:
        clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(value))
    GLib.idle_add(announce)
    return False


def announce():
    print("ready", flush=True)
    return False


if Gdk.Display.get_default().__gtype__.name == "GdkWaylandDisplay":
    window = Gtk.Window(title="Copied from")
    window.set_default_size(200, 100)
    window.connect("focus-in-event", hold)
    window.connect("map-event", lambda *_: print("shown", flush=True))
    window.show_all()
else:
    hold()
Gtk.main()
