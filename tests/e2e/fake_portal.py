"""A desktop settings portal for the end-to-end tests: owns
org.freedesktop.portal.Desktop on the session bus (DBUS_SESSION_BUS_ADDRESS)
and answers org.freedesktop.portal.Settings for the colour scheme. Prints
"ready" once it owns the name; each number read from standard input becomes the
new color-scheme, announced with SettingChanged as a real portal does."""
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node><interface name="org.freedesktop.portal.Settings">
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
NS, KEY = "org.freedesktop.appearance", "color-scheme"

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_call(conn, sender, path, iface, method, params, invocation):
    ns, key = params.unpack()
    if (ns, key) != (NS, KEY):
        invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "no such setting")
        return
    value = GLib.Variant("u", scheme)
    # Read wraps the value once more than ReadOne (the first version's quirk).
    out = GLib.Variant("v", value) if method == "Read" else value
    invocation.return_value(GLib.Variant("(v)", (out,)))


def on_property(conn, sender, path, iface, name):
    return GLib.Variant("u", 2)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object(PATH, node.interfaces[0], on_call, on_property, None)


def change(value):
    global scheme
    scheme = value
    bus.emit_signal(None, PATH, IFACE, "SettingChanged",
                    GLib.Variant("(ssv)", (NS, KEY, GLib.Variant("u", value))))
    print("changed", value, flush=True)
    return False


def read_stdin():
    for line in sys.stdin:
        if line.strip():
            GLib.idle_add(change, int(line))
    GLib.idle_add(loop.quit)


def on_acquired(*_):
    print("ready", flush=True)
    threading.Thread(target=read_stdin, daemon=True).start()


Gio.bus_own_name_on_connection(bus, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               on_acquired, lambda *_: loop.quit())
loop.run()
