"""The application menu from the keyboard: F10 opens the menu bar and Escape
closes it, leaving the page painted as before; the menus' access letters
(Alt+V for View, then an item's letter) open them and pick items."""
import os
import subprocess
import time

from conftest import HOME_HOST, wait_for

# Sharp, many-coloured content all over the page, so that any region left
# unpainted (the window's grey background) differs from it.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>menus</title><style>
html, body { margin: 0; height: 100%; }
body { background: repeating-linear-gradient(45deg, #c03030 0 20px, #3050c0 20px 40px, #30a050 40px 60px); }
p { margin: 0; padding: 40px; font: bold 32px sans-serif; color: #fff; }
</style></head><body><p>Quarterly pipeline</p></body></html>"""


def grab(desktop, window, path):
    subprocess.run(["import", "-display", desktop.display.name, "-window", window, path],
                   check=True, timeout=30)
    return path


def differing_pixels(a, b):
    """How many pixels of two same-sized screenshots differ by more than a trace."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "3%", a, b, "null:"],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode in (0, 1), r.stderr  # 2: the images could not be compared
    return int(float(r.stderr.split()[0]))


# The engine's renderer as users get it: buffers shared with the web process
# (on Xvfb through shared memory), not the tests' usual fallback.
PRODUCTION_RENDERER = {"WEBKIT_DISABLE_DMABUF_RENDERER": "0"}


def test_the_page_is_painted_again_after_the_menu_bar_closes(desktop, home, scenario, tmp_path):
    shell, window = scenario(PAGE, env=PRODUCTION_RENDERER)
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    desktop.xdotool("mousemove", "--window", window, "600", "400")
    time.sleep(0.5)
    before = grab(desktop, window, str(tmp_path / "before.png"))
    desktop.xdotool("key", "F10")
    time.sleep(1.0)
    opened = grab(desktop, window, str(tmp_path / "open.png"))
    desktop.screenshot("menus-f10-open")
    # The menu is open over the page: the comparison sees it.
    assert differing_pixels(before, opened) > 2000
    desktop.xdotool("key", "Escape")
    time.sleep(1.0)
    after = grab(desktop, window, str(tmp_path / "after.png"))
    desktop.screenshot("menus-f10-escape")
    assert differing_pixels(before, after) == 0
    # Also when the pointer moves over where the menu was.
    desktop.xdotool("mousemove", "--window", window, "60", "120")
    time.sleep(0.5)
    desktop.xdotool("mousemove", "--window", window, "600", "400")
    time.sleep(0.5)
    again = grab(desktop, window, str(tmp_path / "again.png"))
    assert differing_pixels(before, again) == 0
    # Any other window that uncovers a part of the page: the window system
    # asks for that part again (xrefresh maps and unmaps one).
    g = desktop.geometry(window)
    subprocess.run(["xrefresh", "-display", desktop.display.name, "-solid", "yellow",
                    "-geometry", f"300x200+{g['X'] + 200}+{g['Y'] + 150}"], check=True, timeout=20)
    time.sleep(1.0)
    uncovered = grab(desktop, window, str(tmp_path / "uncovered.png"))
    assert differing_pixels(before, uncovered) == 0
    assert shell.alive()


def test_alt_v_opens_view_and_its_letters_pick_items(desktop, home, scenario, tmp_path):
    shell, window = scenario(PAGE)
    loads = desktop.count_requests(HOME_HOST, "/")
    desktop.key(window, "alt+v")
    time.sleep(1.0)
    desktop.screenshot("menus-alt-v")
    # The open View menu: its first item's letter, H, goes Home.
    desktop.xdotool("key", "h")
    wait_for(lambda: desktop.count_requests(HOME_HOST, "/") > loads, timeout=15,
             what="Home picked from the View menu by its letter")
    # The Edit menu opens by its letter too, and Escape closes it again.
    time.sleep(1.0)
    loads = desktop.count_requests(HOME_HOST, "/")
    desktop.key(window, "alt+e")
    time.sleep(0.5)
    desktop.screenshot("menus-alt-e")
    desktop.xdotool("key", "Escape")
    desktop.xdotool("key", "Escape")
    time.sleep(0.5)
    # Then Alt+V and R: Reload.
    desktop.key(window, "alt+v")
    time.sleep(0.5)
    desktop.xdotool("key", "r")
    wait_for(lambda: desktop.count_requests(HOME_HOST, "/") > loads, timeout=15,
             what="Reload picked from the View menu by its letter")
    assert shell.alive()
