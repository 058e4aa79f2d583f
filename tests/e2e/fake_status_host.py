"""A StatusNotifier host for the end-to-end tests, the part of a desktop's
panel that shows tray icons: owns org.kde.StatusNotifierWatcher on the session
bus (DBUS_SESSION_BUS_ADDRESS), says a host is registered, and for every item
that registers prints one JSON line per change of what a panel would show:
    {"item": N, "Title": ..., "Status": ..., "IconName": ..., "IconThemePath": ...,
     "menu": [labels of the item's menu, nested lists for submenus]}
or {"item": N, "gone": true} once the item's object is no longer there.
Prints "ready" once it owns the name. Each line read from standard input,
"click N LABEL", clicks the menu entry LABEL of item N as a panel does (a
dbusmenu "clicked" event) and prints {"clicked": LABEL}; "middle N" and
"wheel N DELTA" make the panel's middle click and vertical wheel on item N and
print {"called": METHOD}."""
import json
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
SHOWN = ("Title", "Status", "IconName", "IconThemePath")

loop = GLib.MainLoop()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
items = []  # (bus name, object path) per registered item, in order
last = {}  # what was last printed per item


def say(value):
    print(json.dumps(value), flush=True)


def call(name, path, iface, method, args, reply_type):
    return bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def labels(layout):
    """The labels of a dbusmenu layout's children, submenus as nested lists."""
    out = []
    for child in layout[2]:
        _, props, children = child
        label = props.get("label", "")
        visible = props.get("visible", True)
        if not visible or props.get("type") == "separator":
            continue
        out.append([label, labels(child)] if children else label)
    return out


def find(layout, label):
    for child in layout[2]:
        if child[1].get("label") == label:
            return child[0]
        found = find(child, label)
        if found is not None:
            return found
    return None


def layout_of(name, menu_path):
    reply = call(name, menu_path, MENU, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return reply.unpack()[1]


def show(index):
    name, path = items[index]
    try:
        props = call(name, path, "org.freedesktop.DBus.Properties", "GetAll", GLib.Variant("(s)", (ITEM,)),
                     "(a{sv})").unpack()[0]
    except GLib.Error:
        state = {"item": index, "gone": True}
    else:
        state = {"item": index, **{k: props.get(k) for k in SHOWN}}
        try:
            state["menu"] = labels(layout_of(name, props.get("Menu", "/")))
        except GLib.Error as e:
            state["menu"] = "unreadable: " + e.message
    if last.get(index) != state:
        last[index] = state
        say(state)
    return False


def on_item_signal(conn, sender, path, iface, signal, params, index):
    # The library sends its changes in bursts; read them once it is done.
    GLib.timeout_add(100, show, index)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # Either the item's object path (the sender is its bus name) or a bus name.
        name, item_path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append((name, item_path))
        index = len(items) - 1
        bus.signal_subscribe(name, None, None, item_path, None, Gio.DBusSignalFlags.NONE, on_item_signal, index)
        bus.signal_subscribe(name, MENU, "LayoutUpdated", None, None, Gio.DBusSignalFlags.NONE,
                             on_item_signal, index)
        bus.emit_signal(None, WATCHER_PATH, WATCHER, "StatusNotifierItemRegistered",
                        GLib.Variant("(s)", (name + item_path,)))
        invocation.return_value(None)
        GLib.timeout_add(100, show, index)
        return
    invocation.return_value(None)


def on_property(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [n + p for n, p in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def click(index, label):
    name, path = items[index]
    props = call(name, path, "org.freedesktop.DBus.Properties", "Get", GLib.Variant("(ss)", (ITEM, "Menu")),
                 "(v)").unpack()[0]
    entry = find(layout_of(name, props), label)
    if entry is None:
        say({"clicked": None, "missing": label})
        return False
    call(name, props, MENU, "Event", GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), 0)), None)
    say({"clicked": label})
    return False


def item_call(index, method, args):
    """A call a panel makes on the item itself: the middle click, the wheel."""
    name, path = items[index]
    try:
        call(name, path, ITEM, method, args, None)
    except GLib.Error as e:
        say({"error": method, "message": e.message})
    else:
        say({"called": method})
    return False


def read_stdin():
    for line in sys.stdin:
        parts = line.strip().split(" ", 2)
        if len(parts) == 3 and parts[0] == "click":
            GLib.idle_add(click, int(parts[1]), parts[2])
        elif len(parts) == 2 and parts[0] == "middle":
            GLib.idle_add(item_call, int(parts[1]), "SecondaryActivate", GLib.Variant("(ii)", (10, 10)))
        elif len(parts) == 3 and parts[0] == "wheel":
            GLib.idle_add(item_call, int(parts[1]), "Scroll", GLib.Variant("(is)", (int(parts[2]), "vertical")))
    GLib.idle_add(loop.quit)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object(WATCHER_PATH, node.interfaces[0], on_call, on_property, None)


def owned(conn, name):
    print("ready", flush=True)
    threading.Thread(target=read_stdin, daemon=True).start()


Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, owned, lambda *a: loop.quit())


def poll():
    """Items that go away without a word: look again now and then."""
    for index in range(len(items)):
        show(index)
    return True


GLib.timeout_add(500, poll)
loop.run()
