"""GNOME's compositor, mutter, as a headless Wayland desktop for the end-to-end
tests: one virtual monitor, its own session bus, and keys typed through its
remote-desktop D-Bus interface (as a remote-desktop client types them, so they
go through mutter's own shortcuts such as Super+Up and Alt+F4)."""
import os
import shutil
import subprocess
import time

import world
from gi.repository import Gio, GLib

# X keysyms of the keys the tests press.
KEYSYMS = {
    "ctrl": 0xFFE3, "shift": 0xFFE1, "alt": 0xFFE9, "super": 0xFFEB,
    "up": 0xFF52, "down": 0xFF54, "f4": 0xFFC1, "f10": 0xFFC7, "escape": 0xFF1B, "return": 0xFF0D,
}


def available():
    return shutil.which("mutter") is not None


class Mutter:
    """mutter --headless on Wayland with one monitor of `size` (physical pixels)."""

    def __init__(self, base, size=(1920, 1080)):
        self.base = base
        self.runtime = os.path.join(base, "runtime")
        os.makedirs(self.runtime, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.size = size
        self.log_path = os.path.join(base, "mutter.log")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": base, "XDG_RUNTIME_DIR": self.runtime,
               # The desktop's default settings (shortcuts included), nothing saved.
               "GSETTINGS_BACKEND": "memory", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1"}
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.bus_address = self.bus.stdout.readline().strip()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.env = env
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["mutter", "--headless", "--wayland", "--no-x11", "--wayland-display", "wayland-zv",
             "--virtual-monitor", f"{size[0]}x{size[1]}"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.socket = os.path.join(self.runtime, "wayland-zv")
        world.wait_for(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, timeout=30,
                       what="mutter's Wayland socket")
        if self.proc.poll() is not None:
            raise RuntimeError("mutter did not start: " + self.output())
        self.connection = None
        world.wait_for(lambda: self._has_name("org.gnome.Mutter.RemoteDesktop"), timeout=30,
                       what="mutter's remote-desktop interface")
        self.session = None

    def output(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def _bus(self):
        # One connection for the compositor's whole life: mutter ends a
        # remote-desktop session when the client that made it goes away.
        if self.connection is None:
            self.connection = Gio.DBusConnection.new_for_address_sync(
                self.bus_address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        return self.connection

    def _call(self, dest, path, interface, method, args=None, reply="()"):
        return self._bus().call_sync(dest, path, interface, method, args, GLib.VariantType(reply),
                                     Gio.DBusCallFlags.NONE, 20000, None).unpack()

    def _has_name(self, name):
        try:
            return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0]
        except GLib.Error:
            return False

    def env_for_clients(self):
        """What a Wayland client of this compositor needs in its environment."""
        return {"WAYLAND_DISPLAY": self.socket, "GDK_BACKEND": "wayland", "DISPLAY": ""}

    def _session(self):
        if self.session:
            return self.session
        rd = "org.gnome.Mutter.RemoteDesktop"
        path = self._call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", None, "(o)")[0]
        self._call(rd, path, rd + ".Session", "Start")
        self.session = path
        return path

    def _keysym(self, sym, pressed):
        rd = "org.gnome.Mutter.RemoteDesktop"
        self._call(rd, self._session(), rd + ".Session", "NotifyKeyboardKeysym",
                   GLib.Variant("(ub)", (sym, pressed)))

    def key(self, combo):
        """Presses a combination such as "super+up", "alt+f4" or "ctrl+r", as a person would."""
        syms = [KEYSYMS.get(k, ord(k) if len(k) == 1 else None) for k in combo.lower().split("+")]
        if None in syms:
            raise ValueError(f"unknown key in {combo!r}")
        for s in syms:
            self._keysym(s, True)
            time.sleep(0.03)
        for s in reversed(syms):
            self._keysym(s, False)
            time.sleep(0.03)

    def stop(self):
        if self.connection is not None:
            self.connection.close_sync(None)
            self.connection = None
        for p in (self.proc, self.bus):
            world.end_process(p, limit=10)
        self.log.close()
