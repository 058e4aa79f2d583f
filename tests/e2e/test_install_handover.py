"""The installer at quit reaches a package handler that the desktop starts over
D-Bus (a DBusActivatable application): the shell ends only after the hand-over
has been delivered. A private session bus activates a small handler that
records every package it is asked to open."""
import os
import signal
import subprocess
import time

from conftest import wait_for, write_file
from test_update import STATUS_PAGE, make_release

APP_ID = "zv.test.Installer"

HANDLER = """import sys
from gi.repository import Gio, GLib

LOG = sys.argv[1]
XML = '''<node><interface name="org.freedesktop.Application">
<method name="Activate"><arg type="a{sv}" direction="in"/></method>
<method name="Open"><arg type="as" direction="in"/><arg type="a{sv}" direction="in"/></method>
<method name="ActivateAction"><arg type="s" direction="in"/><arg type="av" direction="in"/><arg type="a{sv}" direction="in"/></method>
</interface></node>'''
loop = GLib.MainLoop()

def call(connection, sender, path, interface, method, params, invocation):
    if method == "Open":
        with open(LOG, "a") as f:
            for uri in params.unpack()[0]:
                f.write(uri + "\\n")
    invocation.return_value(None)
    GLib.timeout_add(300, loop.quit)

def acquired(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object("/" + name.replace(".", "/"), info.interfaces[0], call, None, None)

Gio.bus_own_name(Gio.BusType.SESSION, sys.argv[2], Gio.BusNameOwnerFlags.NONE, acquired, None, None)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()
"""


def install_dbus_handler(home, log):
    handler = os.path.join(home.base, "dbus-handler.py")
    write_file(handler, HANDLER)
    write_file(os.path.join(home.data, "dbus-1", "services", APP_ID + ".service"),
               f"[D-BUS Service]\nName={APP_ID}\nExec=/usr/bin/python3 {handler} {log} {APP_ID}\n")
    write_file(os.path.join(home.data, "applications", APP_ID + ".desktop"),
               "[Desktop Entry]\nType=Application\nName=Package installer\nExec=/bin/false %U\n"
               "DBusActivatable=true\nNoDisplay=true\nMimeType=application/vnd.debian.binary-package;\n")
    with open(os.path.join(home.config, "mimeapps.list")) as f:
        lines = [l for l in f if not l.startswith("application/vnd.debian.binary-package=")]
    lines.append(f"application/vnd.debian.binary-package={APP_ID}.desktop\n")
    write_file(os.path.join(home.config, "mimeapps.list"), "".join(lines))


def session_bus(home, display):
    env = home.env(display)
    # Only the handler is activatable: the system's services (the accessibility
    # bus among them) stay out of the way of the shell and its web engine.
    env["XDG_DATA_DIRS"] = os.path.join(home.base, "no-system-services")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, text=True, start_new_session=True)
    address = bus.stdout.readline().strip()
    assert address, "the session bus did not start"
    return bus, address


def stage_release(desktop, scenario, feed, key, address):
    """Starts the test shell with the feed and the private session bus, and waits
    until it has downloaded the release it installs on quit."""
    shell, window = scenario(STATUS_PAGE, binary=desktop.test_shell,
                             env={"QUZ_UPDATE_FEED": feed, "DBUS_SESSION_BUS_ADDRESS": address},
                             args=["--pubkey-file", key])
    wait_for(lambda: "downloaded, installs on quit" in shell.output(), timeout=60,
             what="the staged release")
    return shell, window


def test_installer_reaches_a_dbus_activated_handler_every_time(desktop, home, scenario, tmp_path):
    feed, key, package = make_release(tmp_path, desktop.site, "1.1.0", "e2e-dbus")
    log = os.path.join(home.base, "installed.log")
    install_dbus_handler(home, log)
    bus, address = session_bus(home, desktop.display.name)
    try:
        runs = 10
        for run in range(1, runs + 1):
            shell, window = stage_release(desktop, scenario, feed, key, address)
            desktop.close(window)
            assert shell.wait(timeout=40) == 0, shell.output()
            assert "install failed" not in shell.output()
            wait_for(lambda: os.path.exists(log) and len(open(log).read().splitlines()) == run,
                     timeout=20, what=f"the handler to receive installer {run}")
            desktop.wait_no_window("Zorvane")
        received = open(log).read().splitlines()
        assert len(received) == runs
        assert all(r.endswith("/Zorvane-1.1.0-installer.deb") for r in received), received
        assert home.opened() == []  # the recorder is no longer the handler
    finally:
        os.killpg(bus.pid, signal.SIGTERM)
        bus.wait(timeout=10)


def test_a_handler_that_cannot_be_started_is_reported_with_the_desktop_reason(desktop, home, scenario,
                                                                               tmp_path):
    feed, key, _ = make_release(tmp_path, desktop.site, "1.1.0", "e2e-dbus-broken")
    log = os.path.join(home.base, "installed.log")
    install_dbus_handler(home, log)
    # The activation file names a program that does not exist.
    write_file(os.path.join(home.data, "dbus-1", "services", APP_ID + ".service"),
               f"[D-BUS Service]\nName={APP_ID}\nExec=/nonexistent/handler\n")
    bus, address = session_bus(home, desktop.display.name)
    try:
        shell, window = stage_release(desktop, scenario, feed, key, address)
        desktop.close(window)
        shell.wait(timeout=60)
        line = next((l for l in shell.output().splitlines() if "install failed" in l), "")
        assert line, shell.output()
        # GIO's own reason, not a fixed text.
        assert "no application is associated" not in line.lower(), line
        assert not os.path.exists(log)
    finally:
        os.killpg(bus.pid, signal.SIGTERM)
        bus.wait(timeout=10)
