"""Menus and the tray icon that a local page of the main window makes, on the
real engine: a window menu whose item the user picks by its shortcut, and a
tray icon made and removed (with no StatusNotifier host on the bus, as here,
the library falls back; neither may crash or block the shell)."""
from conftest import wait_for
from test_bridge import reports


PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>menus</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
function report(name, value) {
  fetch("https://app.zorvane.com/report/" + name + "/" + encodeURIComponent(JSON.stringify(value === undefined ? null : value)),
        {mode: "no-cors"});
}
function menu(cmd, args) { return B.invoke("plugin:menu|" + cmd, args); }
function tray(cmd, args) { return B.invoke("plugin:tray|" + cmd, args); }
async function run() {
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
    pages = tmp_path / "pages"
    pages.mkdir()
    (pages / "e2e.html").write_text(PAGE)
    shell = desktop.start(binary=desktop.test_shell,
                          args=["--main-url", "e2e.html", "--local-dir", str(pages), "--no-updater"])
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
