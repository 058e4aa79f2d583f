"""What a local page of the main window learns about its window, its web view
and the desktop on the real engine: the window list, positions, flags, the
theme and its changes (from GTK's settings and from a settings portal on the
session bus)."""
import json
import os
import subprocess
import sys
import urllib.parse

from conftest import wait_for
from test_bridge import LOCAL_REPORT, wait_reports
from test_builtin_families import wait_popup_menu

PORTAL = os.path.join(os.path.dirname(__file__), "fake_portal.py")

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>queries</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
""" + LOCAL_REPORT + """function call(name, cmd, args) {
  return B.invoke(cmd, args || {}).then(function (v) { report(name + "-ok", v); }, function (e) { report(name + "-error", String(e)); });
}
const channel = B.transformCallback(function (m) { report("app-theme", m.message); }, false);
Promise.all([
  B.event.listen("zorvane://theme-changed", function (e) { report("theme-event", e.payload); }),
  B.invoke("plugin:app|register_listener", {event: "theme-changed", handler: "__CHANNEL__:" + channel}),
]).then(function () { report("listening", true); });
for (const key of ["get_all_windows", "inner_position", "outer_position", "inner_size", "theme", "activity_name",
                   "scene_identifier", "cursor_position", "is_always_on_top", "is_closable", "is_enabled",
                   "is_maximizable", "is_minimizable", "is_resizable"])
  call(key, "plugin:window|" + key);
call("nobody", "plugin:window|is_resizable", {label: "nobody"});
for (const key of ["get_all_webviews", "webview_position", "webview_size"])
  call(key, "plugin:webview|" + key);
</script></body></html>"""

QUERIES = ["get_all_windows-ok", "inner_position-ok", "outer_position-ok", "inner_size-ok", "theme-ok",
           "activity_name-ok", "scene_identifier-ok", "cursor_position-ok", "is_always_on_top-ok", "is_closable-ok",
           "is_enabled-ok", "is_maximizable-ok", "is_minimizable-ok", "is_resizable-ok", "nobody-error",
           "get_all_webviews-ok", "webview_position-ok", "webview_size-ok", "listening"]


def start(desktop, tmp_path):
    return desktop.start_local(tmp_path / "pages", {"queries.html": PAGE})


def test_window_and_web_view_facts(desktop, home, tmp_path):
    # GTK's own setting says dark; there is no portal on this session bus.
    os.makedirs(os.path.join(home.config, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(home.config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    shell = start(desktop, tmp_path)
    r = wait_reports(desktop, QUERIES, timeout=60)
    window = desktop.wait_window("Zorvane")
    assert r["get_all_windows-ok"] == ["main"]
    assert r["get_all_webviews-ok"] == [{"label": "main", "windowLabel": "main"}]
    assert r["theme-ok"] == "dark"
    assert r["activity_name-ok"] == "Zorvane"
    # The X11 id the desktop's tools know the window by.
    assert int(r["scene_identifier-ok"], 16) == int(window)
    flags = {k: r[f"is_{k}-ok"] for k in ("always_on_top", "closable", "enabled", "maximizable", "minimizable",
                                          "resizable")}
    assert flags == {"always_on_top": False, "closable": True, "enabled": True, "maximizable": True,
                     "minimizable": True, "resizable": True}
    assert r["nobody-error"] == "window not found"
    # The content area lies inside the frame, and the web view fills it below the menu bar.
    inner, outer, size = r["inner_position-ok"], r["outer_position-ok"], r["inner_size-ok"]
    assert inner["x"] >= outer["x"] and inner["y"] >= outer["y"]
    info = subprocess.run(["xwininfo", "-id", window], env={**os.environ, "DISPLAY": desktop.display.name},
                          capture_output=True, text=True, timeout=20).stdout
    absolute = {k: int(v) for k, v in (line.strip().split(":", 1) for line in info.splitlines()
                                       if line.strip().startswith("Absolute upper-left"))}
    assert (inner["x"], inner["y"]) == (absolute["Absolute upper-left X"], absolute["Absolute upper-left Y"])
    view_pos, view_size = r["webview_position-ok"], r["webview_size-ok"]
    assert view_pos["x"] == 0 and view_pos["y"] > 0  # the menu bar above it
    assert view_size["width"] == size["width"]
    assert view_pos["y"] + view_size["height"] == size["height"]
    assert set(r["cursor_position-ok"]) == {"x", "y"}
    assert shell.alive()


def report_list(desktop):
    """Every report in the order the page sent them: [(name, value), ...]."""
    out = []
    for path in desktop.requests("app.zorvane.com"):
        if path.startswith("/report/"):
            name, _, value = path[len("/report/"):].partition("/")
            out.append((name, json.loads(urllib.parse.unquote(value))))
    return out


def test_theme_follows_the_portal_and_its_changes_reach_the_page(desktop, home, tmp_path):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=home.bus_address)
    portal = subprocess.Popen([sys.executable, PORTAL, "1"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert portal.stdout.readline().strip() == "ready"
        start(desktop, tmp_path)
        # GTK's settings say light; the portal's "prefer dark" wins.
        wait_reports(desktop, ["listening", "theme-ok"], timeout=60)
        assert ("theme-ok", "dark") in report_list(desktop)
        portal.stdin.write("2\n")
        portal.stdin.flush()
        assert portal.stdout.readline().strip() == "changed 2"
        wait_for(lambda: {("theme-event", "light"), ("app-theme", "light")} <= set(
            (n, v) for n, v in report_list(desktop) if isinstance(v, str)),
                 timeout=30, what="the change to light")
    finally:
        portal.kill()
        portal.wait(timeout=10)



# The inspector docks inside the window: the page sees its viewport shrink
# when it opens and grow back when it closes.
DEVTOOLS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>devtools</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
""" + LOCAL_REPORT + """function toggle(n) {
  B.invoke("plugin:webview|internal_toggle_devtools", {}).then(function (v) { report("toggle-" + n, v); },
                                                               function (e) { report("toggle-" + n, String(e)); });
}
let step = 1;
addEventListener("resize", function () {
  if (step > 2) return;
  report("height-" + step, innerHeight);
  if (step++ === 1) setTimeout(function () { toggle(2); }, 500);
});
report("height-0", innerHeight);
setTimeout(function () { toggle(1); }, 500);
</script></body></html>"""


def test_developer_tools_open_and_close_on_request(desktop, home, tmp_path):
    desktop.start_local(tmp_path / "pages", {"devtools.html": DEVTOOLS_PAGE})
    r = wait_reports(desktop, ["toggle-1", "toggle-2", "height-0", "height-1", "height-2"], timeout=60)
    assert r["toggle-1"] is None and r["toggle-2"] is None
    assert r["height-1"] < r["height-0"]
    assert r["height-2"] == r["height-0"]


# The engine's own context menu on a page: Back, Forward, Reload, and with
# the developer extras on, Inspect Element at its end. They are on only once
# the developer tools are asked for, so the last item of a fresh window's menu
# reloads the page instead of docking the inspector (which would shrink it).
CONTEXT_MENU_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>menu</title></head><body><script>
""" + LOCAL_REPORT + """const loads = Number(sessionStorage.getItem("loads") || 0) + 1;
sessionStorage.setItem("loads", String(loads));
report("load-" + loads, innerHeight);
addEventListener("resize", function () { report("resized", innerHeight); });
</script></body></html>"""


def test_the_page_context_menu_offers_no_inspector(desktop, home, tmp_path):
    shell = desktop.start_local(tmp_path / "pages", {"menu.html": CONTEXT_MENU_PAGE})
    window = desktop.wait_window("Zorvane")
    wait_reports(desktop, ["load-1"], timeout=60)
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    desktop.xdotool("mousemove", "--window", window, "400", "300")
    desktop.xdotool("click", "3")
    wait_popup_menu(desktop, window)
    desktop.screenshot("page-context-menu")
    desktop.xdotool("key", "End", "Return")  # the last item
    r = wait_reports(desktop, ["load-2"], timeout=30)
    assert r["load-2"] > 0
    assert "resized" not in dict(report_list(desktop))
    assert shell.alive()
