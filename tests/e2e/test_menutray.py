"""Menus and the tray icon that a local page of the main window makes, on the
real engine: a window menu whose item the user picks by its shortcut, and a
tray icon made and removed, both with no StatusNotifier host on the bus (the
library falls back; neither may crash or block the shell) and with a stand-in
for a desktop panel's host (tests/e2e/fake_status_host.py)."""
import json
import os
import subprocess
import sys
import threading

from conftest import wait_for
from test_bridge import LOCAL_REPORT, reports


# What both pages start with: reports to the fake server, the menu and tray calls.
PRELUDE = """const B = window.__ZORVANE_INTERNALS__;
""" + LOCAL_REPORT + """function menu(cmd, args) { return B.invoke("plugin:menu|" + cmd, args); }
function tray(cmd, args) { return B.invoke("plugin:tray|" + cmd, args); }
"""

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>menus</title></head><body><script>
""" + PRELUDE + """async function run() {
  await B.event.listen("zorvane://menu-event", function (e) {
    if (e.payload.id === "e2e-check") {
      menu("is_checked", {rid: window.checkRid, kind: "Check"}).then(function (v) { report("checked", v); });
    } else {
      report(window.popped ? "picked-in-popup" : "picked", e.payload);
    }
  });
  const [itemRid] = await menu("new", {kind: "MenuItem", options: {id: "e2e-item", text: "E2E Item", accelerator: "Ctrl+Shift+Y"}});
  const [checkRid] = await menu("new", {kind: "Check", options: {id: "e2e-check", text: "E2E Check", accelerator: "Ctrl+Shift+U"}});
  const [subRid] = await menu("new", {kind: "Submenu", options: {text: "Zmenu", items: [[itemRid, "MenuItem"], [checkRid, "Check"]]}});
  const [menuRid] = await menu("new", {kind: "Menu", options: {items: [[subRid, "Submenu"]]}});
  await menu("set_as_window_menu", {rid: menuRid});
  window.checkRid = checkRid;
  window.popup = function () {
    window.popped = true;
    return menu("popup", {rid: subRid, kind: "Submenu", at: {x: 300, y: 200}});
  };
  report("menu-set", true);

  const [trayRid, trayId] = await tray("new", {options: {id: "e2e-tray", title: "Zorvane", menu: [menuRid, "Menu"]}});
  await tray("set_tooltip", {rid: trayRid, tooltip: "tip"});
  await tray("set_visible", {rid: trayRid, visible: false});
  await tray("set_visible", {rid: trayRid, visible: true});
  report("tray-made", [await tray("get_by_id", {id: trayId}) === trayRid, trayId]);
  await tray("remove_by_id", {id: trayId});
  report("tray-removed", await tray("get_by_id", {id: trayId}));
}
run().catch(function (e) { report("failed", String(e)); });
document.addEventListener("keydown", function (e) {
  if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "p")
    window.popup().then(function () { report("popped", true); }, function (err) { report("popped", String(err)); });
});
</script></body></html>"""


def wait_report(desktop, name, timeout=30):
    found = wait_for(lambda: (lambda r: r if name in r else None)(reports(desktop)), timeout=timeout,
                     what=f"report {name} (have {sorted(reports(desktop))})")
    return found[name]


def test_window_menu_picks_and_tray_icon(desktop, home, tmp_path):
    shell = desktop.start_local(tmp_path / "pages", {"e2e.html": PAGE})
    assert wait_report(desktop, "menu-set") is True
    window = desktop.wait_window("Zorvane")

    # The user picks the item by its shortcut: the page hears its id.
    desktop.key(window, "ctrl+shift+y")
    assert wait_report(desktop, "picked") == {"id": "e2e-item"}
    # A check item has flipped by the time the page hears of it.
    desktop.key(window, "ctrl+shift+u")
    assert wait_report(desktop, "checked") is True
    # The menu bar is the page's, open on its one menu.
    desktop.click(window, 20, 10)
    desktop.screenshot("menutray-window-menu")
    desktop.key(window, "Escape")

    # A popup at a place in the window; the user picks its first item.
    desktop.xdotool("mousemove", "--window", window, "600", "500")
    desktop.key(window, "ctrl+shift+p")  # the page listens for it, below
    assert wait_report(desktop, "popped") is True
    desktop.screenshot("menutray-popup")
    desktop.xdotool("key", "Down", "Return")
    assert wait_report(desktop, "picked-in-popup") == {"id": "e2e-item"}

    assert wait_report(desktop, "tray-made") == [True, "e2e-tray"]
    assert wait_report(desktop, "tray-removed") is None
    assert "failed" not in reports(desktop)
    assert shell.alive()
    assert "CRITICAL" not in shell.output(), shell.output()


HOST = os.path.join(os.path.dirname(__file__), "fake_status_host.py")

TRAY_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>tray</title></head><body><script>
""" + PRELUDE + """async function run() {
  await B.event.listen("zorvane://menu-event", function (e) { report("picked", e.payload); });
  await B.event.listen("zorvane://tray-event", function (e) { report("tray-" + e.payload.type, e.payload); });
  const [hiRid] = await menu("new", {kind: "MenuItem", options: {id: "tray-hi", text: "Say hi"}});
  const [moreRid] = await menu("new", {kind: "MenuItem", options: {id: "tray-more", text: "More"}});
  const [subRid] = await menu("new", {kind: "Submenu", options: {text: "Others", items: [[moreRid, "MenuItem"]]}});
  const [menuRid] = await menu("new", {kind: "Menu", options: {items: [[hiRid, "MenuItem"], [subRid, "Submenu"]]}});
  const rgba = [];
  for (let i = 0; i < 16 * 16; i++) rgba.push(200, 30, 30, 255);
  const icon = await B.invoke("plugin:image|new", {width: 16, height: 16, rgba: rgba});
  const [trayRid, trayId] = await tray("new", {options: {id: "e2e-tray", title: "Zorvane CRM", icon: icon,
                                                         menu: [menuRid, "Menu"]}});
  window.trayRid = trayRid;
  report("tray-made", trayId);
}
run().catch(function (e) { report("failed", String(e)); });
window.hide = function () {
  tray("set_visible", {rid: window.trayRid, visible: false}).then(function () { report("hidden", true); });
};
window.remove = function () {
  tray("remove_by_id", {id: "e2e-tray"}).then(function () { report("removed", true); });
};
document.addEventListener("keydown", function (e) {
  if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "h") window.hide();
  if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === "k") window.remove();
});
</script></body></html>"""


class StatusHost:
    """The fake panel's tray: what it shows per item, and clicks on menu entries."""

    def __init__(self, bus_address):
        self.proc = subprocess.Popen([sys.executable, HOST], env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        assert self.proc.stdout.readline().strip() == "ready"
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(json.loads(line))

    def wait(self, test, what, timeout=30):
        return wait_for(lambda: next((e for e in list(self.lines) if test(e)), None), timeout=timeout,
                        what=f"{what} (the host saw {self.lines})")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def click(self, item, label):
        self.send(f"click {item} {label}")
        self.wait(lambda e: e.get("clicked") == label, f"the click on {label}")

    def call(self, line, method):
        """A call on the item itself ("middle N", "wheel N DELTA"); the item must take it."""
        before = len(self.lines)
        self.send(line)
        done = wait_for(lambda: next((e for e in self.lines[before:] if method in (e.get("called"), e.get("error"))),
                                     None), what=f"the host's {method} call")
        assert done.get("called") == method, done

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def test_tray_icon_on_a_panel(desktop, home, tmp_path):
    """With a StatusNotifier host on the bus, as a desktop's panel has: the
    icon registers with its title, picture and menu, a click on a menu entry,
    the middle click and the wheel reach the page, and hiding and removing the
    icon take it off the panel."""
    host = StatusHost(home.bus_address)
    try:
        shell = desktop.start_local(tmp_path / "pages", {"tray.html": TRAY_PAGE})
        assert wait_report(desktop, "tray-made") == "e2e-tray"
        shown = host.wait(lambda e: e.get("Status") == "Active" and e.get("Title") == "Zorvane CRM"
                          and e.get("IconName") and e.get("menu") == ["Say hi", ["Others", ["More"]]],
                          "the icon on the panel")
        # The picture is a PNG the host can load from the theme folder it was given.
        icon = os.path.join(shown["IconThemePath"], shown["IconName"] + ".png")
        with open(icon, "rb") as f:
            assert f.read(8) == b"\x89PNG\r\n\x1a\n"
        assert oct(os.stat(icon).st_mode & 0o777) == "0o600"

        host.click(shown["item"], "Say hi")
        assert wait_report(desktop, "picked") == {"id": "tray-hi"}
        # The middle click and the wheel reach the page that made the icon.
        host.call(f"middle {shown['item']}", "SecondaryActivate")
        assert wait_report(desktop, "tray-Click") == {"id": "e2e-tray", "type": "Click", "button": "Middle",
                                                      "buttonState": "Up"}
        host.call(f"wheel {shown['item']} 3", "Scroll")
        wheel = wait_report(desktop, "tray-Wheel")
        assert wheel["id"] == "e2e-tray" and wheel["delta"]["x"] == 0 and wheel["delta"]["y"] != 0, wheel

        window = desktop.wait_window("Zorvane")
        desktop.key(window, "ctrl+shift+h")
        assert wait_report(desktop, "hidden") is True
        host.wait(lambda e: e.get("item") == shown["item"] and e.get("Status") == "Passive", "the icon hidden")
        desktop.key(window, "ctrl+shift+k")
        assert wait_report(desktop, "removed") is True
        host.wait(lambda e: e.get("item") == shown["item"] and e.get("gone"), "the icon gone")
        wait_for(lambda: not os.path.exists(icon), what="the icon's file removed")
        assert "failed" not in reports(desktop)
        assert shell.alive()
        assert "CRITICAL" not in shell.output(), shell.output()
    finally:
        host.stop()
