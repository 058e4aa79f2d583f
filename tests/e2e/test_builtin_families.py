"""The shell's built-in command families on the real engine: every key the
permission table grants reaches a handler from a local page of the main
window, the hosted (remote) page is refused every one of them, and the
built-in front-end page's panel uses them."""
import json
import subprocess
import time
import urllib.parse

import pytest

from conftest import wait_for

HOME = "app.zorvane.com"

# The keys a local page of the main window may call, by family. The one list
# of them in the tests; test_the_key_list_is_the_shells_table checks it
# against the table the shell really has.
GRANTED = {
    "app": ["bundle_type", "identifier", "name", "register_listener", "remove_listener",
            "supports_multiple_windows", "version", "shell_version"],
    "event": ["emit", "emit_to", "listen", "unlisten"],
    "http": ["fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"],
    "image": ["from_bytes", "from_path", "new", "rgba", "size"],
    "menu": ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
             "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
             "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
             "set_checked", "set_enabled", "set_icon", "set_text", "text"],
    "opener": ["open_url"],
    "path": ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
             "resolve_directory"],
    "resources": ["close"],
    "tray": ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
             "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
             "set_title", "set_tooltip", "set_visible"],
    "webview": ["get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"],
    "window": ["activity_name", "available_monitors", "current_monitor", "cursor_position",
               "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
               "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
               "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
               "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
               "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"],
}
KEYS = [f"plugin:{family}|{command}" for family, commands in GRANTED.items() for command in commands]

# Every key is called with {} except where {} would act on the desktop and an
# argument makes the call harmless: the inspector of a web view that does not exist.
HARMLESS_ARGS = {"plugin:webview|internal_toggle_devtools": {"label": "no-such-webview"}}
# Called twice, so that the window ends as it began.
TWICE = {"plugin:window|internal_toggle_maximize"}
# start_dragging always acts (the window manager starts a move); it is called
# last and the move is ended with Escape afterwards.
LAST = "plugin:window|start_dragging"

SWEEP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>sweep</title></head><body><script>
'use strict';
const B = window.__ZORVANE_INTERNALS__;
const CALLS = __CALLS__;
// Reports go to the hosted app's server, the only server there is.
function report(name, value) {
  fetch(__REPORT_BASE__ + encodeURIComponent(name) + "/" + encodeURIComponent(JSON.stringify(value)),
        {mode: "no-cors"});
}
function describe(value) {
  if (value instanceof ArrayBuffer) return {bytes: value.byteLength};
  return value === undefined ? null : value;
}
function settle(key, args) {
  return new Promise(function (resolve) {
    const timer = setTimeout(function () { resolve({none: "no answer within 10 s"}); }, 10000);
    B.invoke(key, args).then(function (v) { clearTimeout(timer); resolve({ok: describe(v)}); },
                             function (e) { clearTimeout(timer); resolve({error: String(e)}); });
  });
}
(async function () {
  const pause = function (ms) { return new Promise(function (resolve) { setTimeout(resolve, ms); }); };
  for (const [key, args, times, before] of CALLS) {
    let outcome;
    // Calls that act on the window wait for the window manager to have
    // placed it, and a repeat for it to have done the first call's work.
    if (before) await pause(before);
    for (let i = 0; i < times; i++) {
      if (i > 0) await pause(before);
      outcome = await settle(key, args);
    }
    report(key, outcome);
  }
  report("done", true);
})();
</script></body></html>"""


def sweep_page(report_base, harmless=True):
    """The page that calls every key: [key, args, times, pause in ms before], the
    keys that act on the window last. Without `harmless`, every key once with {}."""
    acting = sorted(TWICE) + [LAST]
    keys = [k for k in KEYS if k not in acting] + acting
    if harmless:
        calls = [[k, HARMLESS_ARGS.get(k, {}), 2 if k in TWICE else 1, 1000 if k in acting else 0]
                 for k in keys]
    else:
        calls = [[k, {}, 1, 0] for k in keys]
    return SWEEP_PAGE.replace("__CALLS__", json.dumps(calls)).replace("__REPORT_BASE__",
                                                                        json.dumps(report_base))


def reports(desktop):
    out = {}
    for path in desktop.requests(HOME):
        if path.startswith("/report/"):
            name, _, value = path[len("/report/"):].partition("/")
            out[urllib.parse.unquote(name)] = json.loads(urllib.parse.unquote(value))
    return out


def wait_sweep(desktop):
    names = KEYS + ["done"]
    try:
        return wait_for(lambda: (lambda r: r if all(n in r for n in names) else None)(reports(desktop)),
                        timeout=90, what="every key's answer")
    except TimeoutError as e:
        have = reports(desktop)
        raise AssertionError(f"no answer for {[n for n in names if n not in have]}") from e


def unreached(key, outcome):
    """Why the call did not reach a handler, or None when it did."""
    if "none" in outcome:
        return outcome["none"]
    error = outcome.get("error")
    if error is None:
        return None
    family, _, command = key[len("plugin:"):].partition("|")
    for refusal in (f"plugin {family} not found", f"Command {command} not found",
                    f"Command {key} not allowed by ACL"):
        if error == refusal:
            return error
    return None


def test_the_key_list_is_the_shells_table(desktop):
    out = subprocess.run([desktop.test_shell, "--granted-keys"], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    table = sorted(line for line in out.splitlines() if line)
    assert len(table) == 99
    assert sorted(KEYS) == table
    assert len(set(KEYS)) == len(KEYS)


def test_every_granted_key_reaches_a_handler_from_a_local_page(desktop, home, tmp_path):
    shell = desktop.start_local(tmp_path / "pages",
                                {"sweep.html": sweep_page("https://app.zorvane.com/report/")})
    try:
        r = wait_sweep(desktop)
    finally:
        # End the window manager's move that start_dragging began.
        window = (desktop.windows("Zorvane") or [None])[0]
        if window:
            desktop.key(window, "Escape")
    failures = {k: why for k in KEYS if (why := unreached(k, r[k]))}
    assert failures == {}, "\n".join(f"{k}: {why}" for k, why in sorted(failures.items()))
    assert shell.alive()
    # A few answers whose meaning does not depend on the desktop.
    assert r["plugin:app|name"] == {"ok": "Zorvane"}
    assert r["plugin:window|title"] == {"ok": "sweep"}  # the page's title
    assert r["plugin:window|get_all_windows"] == {"ok": ["main"]}
    assert r["plugin:window|theme"]["ok"] in ("light", "dark")
    assert r["plugin:webview|get_all_webviews"] == {"ok": [{"label": "main", "windowLabel": "main"}]}
    assert r["plugin:menu|set_as_help_menu_for_nsapp"] == {"error": "not supported on this platform"}
    assert r["plugin:menu|set_as_windows_menu_for_nsapp"] == {"error": "not supported on this platform"}
    assert home.opened() == []


def test_the_hosted_page_is_refused_every_granted_key(desktop, home, scenario):
    shell, window = scenario(sweep_page("/report/", harmless=False))
    r = wait_sweep(desktop)
    wrong = {k: r[k] for k in KEYS if r[k] != {"error": f"Command {k} not allowed by ACL"}}
    assert wrong == {}
    assert shell.alive()


# --- the built-in front-end page's panel

CLIPBOARD = """import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")
"""


# A spot of the page left of the panel's column: no control, and before the
# first control in the page's order.
BLANK = (20, 300)


def page_text(desktop, window):
    """The page's visible text, as a person gets it: select all, copy, paste elsewhere."""
    desktop.click(window, *BLANK)
    desktop.key(window, "ctrl+a")
    desktop.key(window, "ctrl+c")
    time.sleep(0.3)
    r = subprocess.run(["/usr/bin/python3", "-c", CLIPBOARD], capture_output=True, text=True, timeout=20,
                       env=desktop.home.env(desktop.display.name))
    return " ".join(r.stdout.split())


def wait_text(desktop, window, *parts, timeout=20):
    last = [""]

    def has_all():
        last[0] = page_text(desktop, window)
        return last[0] if all(p in last[0] for p in parts) else None
    try:
        return wait_for(has_all, timeout=timeout, interval=0.5, what=f"the panel showing {parts}")
    except TimeoutError as e:
        raise AssertionError(f"the panel does not show {parts}; it shows: {last[0]!r}") from e


def start_panel(desktop, env=None):
    shell = desktop.start(binary=desktop.test_shell, env=env, args=["--main-url", "index.html", "--no-updater"])
    window = desktop.wait_window("Zorvane")
    wait_text(desktop, window, "Version ")  # loaded, painted, and the first answers are in
    return shell, window


# The desktop's setting as GTK takes it from the environment; without one, the
# default theme is light.
@pytest.mark.parametrize("env,theme", [({}, "light"), ({"GTK_THEME": "Adwaita:dark"}, "dark")])
def test_the_panel_shows_the_windows_and_the_theme(desktop, home, env, theme):
    shell, window = start_panel(desktop, env)
    text = wait_text(desktop, window, "Version ", "Windows main", f"Theme {theme}")
    assert "error:" not in text
    desktop.click(window, *BLANK)  # nothing selected
    time.sleep(0.3)
    desktop.screenshot(f"panel-{theme}")
    assert shell.alive()


def test_the_panel_tray_toggle_shows_and_removes_the_icon(desktop, home):
    shell, window = start_panel(desktop)
    for shown in (True, False):
        desktop.click(window, *BLANK)
        desktop.key(window, "Tab")  # the first control: the tray toggle
        desktop.key(window, "space")
        if shown:
            wait_text(desktop, window, "Tray icon: shown", "Hide tray icon")
        else:
            wait_text(desktop, window, "Tray icon: not shown", "Show tray icon")
    assert shell.alive()


def popup_shown(desktop, window):
    """The program's visible windows besides `window` (its popup menu), or None."""
    out = desktop.xdotool("search", "--onlyvisible", "--class", "Zorvane", check=False)
    return [w for w in out.split() if w and w != window] or None


def wait_popup_menu(desktop, window):
    """Waits until the shell's popup menu is on screen. The page builds the menu
    and asks for it over the bridge, so it shows up some time after the click or
    key that asked for it."""
    wait_for(lambda: popup_shown(desktop, window), timeout=20, what="the popup menu")
    time.sleep(0.3)  # and holds the keyboard


def test_the_panel_context_menu_reports_the_chosen_item(desktop, home):
    shell, window = start_panel(desktop)
    # By mouse: a right click anywhere on the page.
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    desktop.xdotool("mousemove", "--window", window, "700", "500")
    desktop.xdotool("click", "3")
    wait_popup_menu(desktop, window)
    desktop.xdotool("key", "Home", "Return")  # the first item
    wait_text(desktop, window, "Last menu choice: Say hello")
    # By keyboard: the menu key on the panel's menu area, the second control.
    desktop.click(window, *BLANK)
    desktop.key(window, "Tab")
    desktop.key(window, "Tab")
    desktop.key(window, "shift+F10")
    wait_popup_menu(desktop, window)
    desktop.xdotool("key", "End", "Return")  # the last item
    wait_text(desktop, window, "Last menu choice: Refresh facts")
    assert shell.alive()


def test_the_panel_context_menu_stays_open_when_the_button_comes_up(desktop, home):
    shell, window = start_panel(desktop)
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    desktop.xdotool("mousemove", "--window", window, "700", "500")
    desktop.xdotool("click", "3")  # the page builds its menu once
    wait_popup_menu(desktop, window)
    desktop.xdotool("key", "Escape")
    wait_for(lambda: not popup_shown(desktop, window), timeout=10, what="the menu to close")
    # A slow right click: the menu is up while the button is still down. The
    # release of the button that opened it must leave it open.
    desktop.xdotool("mousedown", "3")
    wait_for(lambda: popup_shown(desktop, window), timeout=20, interval=0.01, what="the popup menu")
    desktop.xdotool("mouseup", "3")
    time.sleep(1.0)
    assert popup_shown(desktop, window), "the menu closed on the release of its own button"
    desktop.xdotool("key", "Home", "Return")
    wait_text(desktop, window, "Last menu choice: Say hello")
    assert shell.alive()
