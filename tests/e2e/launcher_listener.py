"""A dock's side of the launcher count for the end-to-end tests: listens on
the session bus (DBUS_SESSION_BUS_ADDRESS) for com.canonical.Unity.LauncherEntry
Update signals, as GNOME's docks, KDE and Ubuntu do, and prints one JSON line
for each: {"app": APP_URI, "count": N, "visible": BOOL}. Prints "ready" once
it listens."""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def on_update(connection, sender, path, interface, signal, parameters):
    app, properties = parameters.unpack()
    print(json.dumps({"app": app, "count": properties.get("count"), "visible": properties.get("count-visible")}),
          flush=True)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                     Gio.DBusSignalFlags.NONE, on_update)
# A round trip to the bus: the match rule is in place once it answers.
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None, None,
              Gio.DBusCallFlags.NONE, -1, None)
print("ready", flush=True)
sys.stdout.flush()
GLib.MainLoop().run()
