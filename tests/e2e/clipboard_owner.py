"""A desktop program the user copied from, for the end-to-end tests: puts a
text ("text WORDS") or a PNG image ("image PATH") on the clipboard of the X
display in DISPLAY the way GTK programs do (every text or image format GTK
offers), prints "ready" once it owns the clipboard and keeps it until it is
ended."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

kind, value = sys.argv[1], sys.argv[2]
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
if kind == "text":
    clipboard.set_text(value, -1)
else:
    clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(value))


def announce():
    print("ready", flush=True)
    return False


GLib.idle_add(announce)
Gtk.main()
