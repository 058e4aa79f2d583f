"""Windows on screen on X11 (openbox on a 1920 x 1200 Xvfb screen): at
GDK_SCALE=2 the main window fits the screen and a restart gives it the same
physical size; a sign-in popup without a requested position opens centred on
the main window and fully on screen. Screenshots of each go to the artifacts."""
import json
import os
import subprocess

import pytest

import world
from conftest import HOME_HOST, wait_for, write_file

SCREEN = (1920, 1200)


@pytest.fixture(scope="module")
def screen():
    d = world.Display(screens=(SCREEN,))
    yield d
    d.stop()


def x(screen, *args):
    r = subprocess.run(list(args), env={**os.environ, "DISPLAY": screen.name}, capture_output=True, text=True,
                       timeout=20)
    return r.stdout.strip()


def find_window(screen, title):
    def found():
        ids = x(screen, "xdotool", "search", "--onlyvisible", "--name", f"^{title}$").split()
        return ids[0] if ids else None
    return wait_for(found, timeout=30, what=f"a window titled {title!r}")


def outer(screen, window):
    """The window's frame on screen (x, y, width, height), physical pixels."""
    # xwininfo's absolute corner is the client's own (xdotool's is shifted by the frame).
    info = dict(line.strip().split(":", 1) for line in x(screen, "xwininfo", "-id", window).splitlines()
                if ":" in line)
    g = {"X": int(info["Absolute upper-left X"]), "Y": int(info["Absolute upper-left Y"]),
         "WIDTH": int(info["Width"]), "HEIGHT": int(info["Height"])}
    extents = x(screen, "xprop", "-id", window, "_NET_FRAME_EXTENTS")
    left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(",")) if "=" in extents \
        else (0, 0, 0, 0)
    return g["X"] - left, g["Y"] - top, g["WIDTH"] + left + right, g["HEIGHT"] + top + bottom


def assert_on_screen(rect):
    left, top, width, height = rect
    assert left >= 0 and top >= 0 and left + width <= SCREEN[0] and top + height <= SCREEN[1], rect


def settled(screen, window):
    """The frame once it has stopped changing."""
    last = [None]

    def same():
        now = outer(screen, window)
        ok = now == last[0]
        last[0] = now
        return now if ok else None
    return wait_for(same, timeout=15, interval=0.5, what="the window to settle")


def shot(desktop, screen, name):
    if desktop.artifacts:
        os.makedirs(desktop.artifacts, exist_ok=True)
        screen.screenshot(os.path.join(desktop.artifacts, name + ".png"))


def test_at_scale_2_the_window_fits_and_a_restart_gives_the_same_physical_size(desktop, home, screen):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    env = {"DISPLAY": screen.name, "GDK_SCALE": "2"}
    shell = desktop.start(env=env)
    window = find_window(screen, "Zorvane")
    first = settled(screen, window)
    shot(desktop, screen, "scale2-first-start")
    assert_on_screen(first)
    # The minimum (logical pixels, larger than this screen at scale 2) does
    # not keep the window from being made smaller.
    x(screen, "xdotool", "windowsize", window, "1400", "900")
    resized = wait_for(lambda: (lambda r: r if r[2] < first[2] and r[3] < first[3] else None)(settled(screen, window)),
                       what="the window made smaller")
    x(screen, "wmctrl", "-i", "-c", window)
    assert shell.wait(timeout=30) == 0
    saved = json.load(open(os.path.join(home.app_config, ".window-state.json")))["main"]
    assert (saved["width"], saved["height"]) == (1400, 900), saved  # physical: twice the logical

    shell = desktop.start(env=env)
    window = find_window(screen, "Zorvane")
    again = settled(screen, window)
    shot(desktop, screen, "scale2-restart")
    assert_on_screen(again)
    assert again[2:] == resized[2:], (resized, again)
    x(screen, "wmctrl", "-i", "-c", window)
    assert shell.wait(timeout=30) == 0
    assert json.load(open(os.path.join(home.app_config, ".window-state.json")))["main"] == saved


POPUP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Zorvane</title></head>
<body style="background:#2a6"><p>main</p><script>
setTimeout(function () { window.open("https://accounts.google.com/signin/stay.html", "p"); }, 600);
</script></body></html>"""


@pytest.mark.parametrize("name, main", [
    ("centre", (300, 120, 1200, 800)),
    # Centred on this one, the popup's lower part would be below the screen.
    ("low", (40, 520, 1000, 640)),
])
def test_popup_without_a_position_opens_centred_on_the_main_window_and_on_screen(desktop, home, screen, name,
                                                                                   main):
    write_file(os.path.join(home.app_config, ".first-run-done"), "1")
    entry = {"width": main[2], "height": main[3], "x": main[0], "y": main[1], "prev_x": main[0],
             "prev_y": main[1], "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    write_file(os.path.join(home.app_config, ".window-state.json"), json.dumps({"main": entry}, indent=2))
    index = os.path.join(desktop.site, HOME_HOST, "index.html")
    original = open(index, encoding="utf-8").read()
    write_file(index, POPUP_PAGE)
    try:
        shell = desktop.start(env={"DISPLAY": screen.name})
        window = find_window(screen, "Zorvane")
        popup = find_window(screen, "Sign in")
        main_frame = settled(screen, window)
        popup_frame = settled(screen, popup)
        shot(desktop, screen, f"popup-{name}")
        assert_on_screen(popup_frame)
        centre = (main_frame[0] + main_frame[2] // 2, main_frame[1] + main_frame[3] // 2)
        popup_centre = (popup_frame[0] + popup_frame[2] // 2, popup_frame[1] + popup_frame[3] // 2)
        assert abs(popup_centre[0] - centre[0]) <= 2, (main_frame, popup_frame)
        if name == "centre":
            assert abs(popup_centre[1] - centre[1]) <= 2, (main_frame, popup_frame)
        else:
            assert popup_frame[1] + popup_frame[3] == SCREEN[1], (main_frame, popup_frame)
        x(screen, "wmctrl", "-i", "-c", popup)
        wait_for(lambda: not x(screen, "xdotool", "search", "--onlyvisible", "--name", "^Sign in$"),
                 what="the popup closed")
        x(screen, "wmctrl", "-i", "-c", window)
        assert shell.wait(timeout=30) == 0
    finally:
        write_file(index, original)
