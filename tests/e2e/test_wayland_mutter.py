"""The main scenarios on a second desktop: GNOME's compositor (mutter) on
Wayland, headless. The compositor places windows and tells no positions; keys
come through its remote-desktop interface, so maximize (Super+Up), un-maximize
(Super+Down) and close (Alt+F4) are mutter's own. The page tells its size by
asking the fake server for /report/size/WxH whenever it changes. Pastes come
from a GTK program on the same desktop that holds the clipboard."""
import json
import os
import re
import time

import pytest

import mutter as mutter_desktop
import pasting
from conftest import HOME_HOST, reports, wait_for, wait_report, write_file

UNKNOWN = -2**31  # the place of a window whose position was never told

SIZE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Zorvane</title></head>
<body><p>sized</p><script>
var last = "";
function tell() {
  var s = innerWidth + "x" + innerHeight;
  if (s !== last) { last = s; fetch("/report/size/" + s).catch(function () {}); }
}
setInterval(tell, 150); tell();
{script}
</script></body></html>"""


@pytest.fixture(scope="module")
def mutter(tmp_path_factory):
    if not mutter_desktop.available():
        pytest.skip("mutter is not installed (scripts/setup installs it)")
    m = mutter_desktop.Mutter(str(tmp_path_factory.mktemp("mutter")), size=(1920, 1080))
    yield m
    m.stop()


@pytest.fixture
def wayland(desktop, home, mutter):
    index = os.path.join(desktop.site, HOME_HOST, "index.html")
    original = open(index, encoding="utf-8").read()
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")

    class Session:
        state_file = os.path.join(home.app_config, ".window-state.json")

        def start(self, script="", page=None):
            """Starts the shell on the page that tells its size, with `script`
            added, or on `page`, which tells itself when it is shown."""
            desktop.net.clear_log()
            write_file(index, page or SIZE_PAGE.replace("{script}", script))
            shell = desktop.start(env=mutter.env_for_clients())
            if page is None:
                self.size()  # the page is shown
            return shell

        def sizes(self):
            return [tuple(map(int, m.groups())) for p in desktop.requests(HOME_HOST)
                    if (m := re.fullmatch(r"/report/size/(\d+)x(\d+)", p))]

        def size(self, predicate=lambda s: True, what="the page's size"):
            """The page's size once it passes `predicate` and has stopped changing
            (a maximize may pass through a step or two on its way)."""
            seen = [None]

            def settled():
                told = self.sizes()
                now = (len(told), told[-1]) if told and predicate(told[-1]) else None
                stable = now is not None and now == seen[0]
                seen[0] = now
                return now[1] if stable else None
            return wait_for(settled, timeout=30, interval=0.6, what=f"{what} (told: {self.sizes()[-6:]})")

        def quit(self, shell):
            mutter.key("alt+f4")
            assert shell.wait(timeout=30) == 0
            return json.load(open(self.state_file))["main"]

    yield Session()
    write_file(index, original)


def assert_no_corner_place(entry):
    """Nothing is saved at (0, 0): Wayland tells no place, and the screen's corner is none."""
    assert (entry["x"], entry["y"]) != (0, 0) and (entry["prev_x"], entry["prev_y"]) != (0, 0), entry


def test_first_start_records_the_size_and_no_place(wayland, mutter):
    shell = wayland.start()
    entry = wayland.quit(shell)
    assert (entry["width"], entry["height"]) == (1440, 900), entry
    assert (entry["x"], entry["y"], entry["prev_x"], entry["prev_y"]) == (UNKNOWN,) * 4
    assert entry["maximized"] is False


def test_quit_maximized_restart_and_unmaximize_returns_to_the_normal_size(wayland, mutter):
    # Saved in an X11 session: the place stays for the next one of those.
    x11 = {"width": 1200, "height": 800, "x": 300, "y": 150, "prev_x": 280, "prev_y": 140,
           "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    write_file(wayland.state_file, json.dumps({"main": x11}, indent=2))

    shell = wayland.start()
    normal = wayland.size()
    assert normal[0] == 1200, normal
    mutter.key("super+up")
    maximized = wayland.size(lambda s: s[0] > 1200, "the maximized size")
    assert maximized[0] <= 1920 and maximized[1] < 1080, maximized
    entry = wayland.quit(shell)
    assert entry["maximized"] is True
    assert (entry["width"], entry["height"]) == (1200, 800), entry  # the normal size behind it
    assert (entry["x"], entry["y"], entry["prev_x"], entry["prev_y"]) == (300, 150, 280, 140)

    shell = wayland.start()
    wayland.size(lambda s: s == maximized, "the window maximized again")
    mutter.key("super+down")
    back = wayland.size(lambda s: s[0] < maximized[0], "the un-maximized size")
    assert back == normal
    entry = wayland.quit(shell)
    assert entry["maximized"] is False
    assert (entry["width"], entry["height"]) == (1200, 800), entry
    assert entry["width"] <= 1920 and entry["height"] <= 1080
    assert_no_corner_place(entry)

    # A size from a larger monitor opens within this one (mutter may then
    # maximize a window that large) and is saved so.
    write_file(wayland.state_file, json.dumps({"main": dict(x11, width=2600, height=1500)}, indent=2))
    shell = wayland.start()
    inside = wayland.size()
    assert inside[0] <= 1920 and inside[1] < 1080, inside
    entry = wayland.quit(shell)
    assert entry["width"] <= 1920 and entry["height"] <= 1080, entry


def test_shortcuts_sign_in_popups_and_a_second_instance(wayland, mutter, desktop):
    desktop.add_page("accounts.google.com", "/signin/later-home.html",
                     '<!doctype html><title>p</title><script>setTimeout(function(){location.href='
                     '"https://accounts.google.com/signin/redirect-home";},1500);</script>')
    shell = wayland.start("""
        addEventListener("keydown", function (e) {
          if (e.key === "p") window.open("https://accounts.google.com/signin/later-home.html", "p");
        });""")
    mutter.key("ctrl+r")
    wait_for(lambda: desktop.count_requests(HOME_HOST, "/") == 2, what="a reload from Ctrl+R")
    wayland.size()
    mutter.key("p")
    # The popup loads, is sent back to the home host, closes, and the main
    # window loads the address it returned with.
    desktop.wait_request("accounts.google.com", "/signin/later-home.html")
    desktop.wait_request(HOME_HOST, "/auth/callback?code=e2e-code&state=s1")
    assert shell.alive()
    second = desktop.start(env=mutter.env_for_clients())
    assert second.wait(timeout=30) == 0
    assert shell.alive()
    entry = wayland.quit(shell)
    assert_no_corner_place(entry)
    saved = json.load(open(wayland.state_file))
    assert saved["signin-0"]["maximized"] is False
    assert_no_corner_place(saved["signin-0"])


@pytest.fixture
def clipboard(mutter):
    # A new window has the keyboard, which a Wayland client needs to take the
    # clipboard, once some key was pressed on this desktop.
    c = pasting.Clipboard({**mutter.env, **mutter.env_for_clients()}, press_key=lambda: mutter.key("shift"))
    yield c
    c.release()


# No pointer here: the box takes the caret itself once the window has the keyboard.
FOCUS_BOX = """
(function focus() {
  if (!document.hasFocus()) { setTimeout(focus, 100); return; }
  box.focus();
  report("box-focused");
})();"""


def paste_box_page(handler):
    return pasting.PASTE_BOX_PAGE.replace("HANDLER", handler + FOCUS_BOX)


def test_pasted_text_goes_into_the_box_once(wayland, mutter, desktop, clipboard):
    clipboard.hold("text", "Call ACME at 10:30")
    shell = wayland.start(page=paste_box_page(pasting.UPLOAD_HANDLER))
    wait_report(desktop, "box-focused")
    mutter.key("ctrl+v")

    def texts():
        return [r for r in reports(desktop) if r.startswith("box-text-") and "ACME" in r]
    wait_for(texts, what=f"the pasted text (seen: {reports(desktop)})")
    time.sleep(1.0)  # a second paste would have come by now
    assert texts()[-1].count("Call ACME at 10:30") == 1, reports(desktop)
    assert pasting.box_images(reports(desktop)) == [], reports(desktop)
    assert shell.alive()


@pytest.mark.parametrize("handler, uploads", pasting.IMAGE_PASTES, ids=pasting.IMAGE_PASTE_IDS)
def test_one_paste_of_an_image_gives_one_image(wayland, mutter, desktop, home, clipboard, handler, uploads):
    clipboard.hold("image", pasting.copied_image(home.base))
    shell = wayland.start(page=paste_box_page(handler))
    wait_report(desktop, "box-focused")
    mutter.key("ctrl+v")
    wait_for(lambda: pasting.box_images(reports(desktop)), what=f"the pasted image (seen: {reports(desktop)})")
    time.sleep(1.5)  # a second image would have come by now
    assert pasting.box_images(reports(desktop))[-1] == f"box-images-1-uploads-{uploads}", reports(desktop)
    assert shell.alive()
