"""The shell as a desktop application rather than a browser tab, on the real
engine in the fake internet: every kind of click that asks for a new window
lands where window.open for its address goes, history, reload and stop keys,
the window's title and the launcher's count, closing a page that has unsaved
work, and full screen. What the shell did is read off the server log, the
default handler's record, the windows and a listener on the test bus."""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest
from conftest import wait_for

HOME = "app.zorvane.com"
HERE = os.path.dirname(os.path.abspath(__file__))

REPORT = """function report(what) { fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }"""


def reports(desktop):
    return [urllib.parse.unquote(p[len("/report/"):].split("?")[0]) for p in desktop.requests(HOME)
            if p.startswith("/report/")]


def wait_report(desktop, what, timeout=20):
    wait_for(lambda: what in reports(desktop), timeout=timeout, what=f"{what!r} (seen: {reports(desktop)})")


def report_count(desktop, what):
    return reports(desktop).count(what)


def x(desktop, *args):
    desktop.xdotool(*args)


def click_at(desktop, window, x_, y, button=1, mods=()):
    """Clicks `button` at (x_, y) of `window` with the modifier keys `mods` held."""
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    desktop.xdotool("mousemove", "--window", window, str(x_), str(y))
    time.sleep(0.2)
    for m in mods:
        desktop.xdotool("keydown", m)
    desktop.xdotool("click", str(button))
    for m in reversed(mods):
        desktop.xdotool("keyup", m)


# ---------------------------------------------------------------- links

# Four links, one in each quarter of the page.
LINKS = [
    ("outside", "https://example.com/elsewhere?from=zorvane#top"),
    ("mail", "mailto:sales@example.com?subject=Hi"),
    ("sign-in", "https://accounts.google.com/signin/stay.html"),
    ("own", "https://app.zorvane.com/deals/"),
]
QUARTERS = [(0, 0), (50, 0), (0, 50), (50, 50)]


def link_page(target):
    blocks = "".join(
        f'<a href="{href}"{target} style="position:fixed;left:{left}vw;top:{top}vh;width:50vw;height:50vh;'
        f'display:block">{name}</a>'
        for (name, href), (left, top) in zip(LINKS, QUARTERS))
    return f"""<!doctype html><html><head><meta charset="utf-8"><title>links</title></head>
<body style="margin:0">{blocks}</body></html>"""


def quarter_center(desktop, window, index):
    g = desktop.geometry(window)
    left, top = QUARTERS[index]
    # The page starts below the menu bar (about 30 pixels): aim a little low.
    return g["WIDTH"] * (left + 25) // 100, 30 + (g["HEIGHT"] - 30) * (top + 25) // 100


def pick_from_link_menu(desktop, window, index, position):
    """Opens the link's context menu and picks its item at `position` (0 = first)."""
    x_, y = quarter_center(desktop, window, index)
    click_at(desktop, window, x_, y, button=3)
    time.sleep(0.8)
    desktop.screenshot(f"link-menu-{LINKS[index][0]}")
    for _ in range(position + 1):
        desktop.xdotool("key", "Down")
        time.sleep(0.1)
    desktop.xdotool("key", "Return")


CLICK_KINDS = {
    # kind: (the target attribute of the links, how a link is clicked)
    "target-blank": (' target="_blank"', lambda d, w, i: click_at(d, w, *quarter_center(d, w, i))),
    "ctrl": ("", lambda d, w, i: click_at(d, w, *quarter_center(d, w, i), mods=("ctrl",))),
    "shift": ("", lambda d, w, i: click_at(d, w, *quarter_center(d, w, i), mods=("shift",))),
    "middle": ("", lambda d, w, i: click_at(d, w, *quarter_center(d, w, i), button=2)),
    # Outside and mail links offer "Open Link in Browser" first; the others
    # keep "Open Link" first and "Open Link in New Window" second.
    "menu": ("", lambda d, w, i: pick_from_link_menu(d, w, i, 0 if i < 2 else 1)),
}


@pytest.mark.parametrize("kind", list(CLICK_KINDS))
def test_every_kind_of_new_window_click_goes_where_window_open_goes(desktop, home, scenario, kind):
    target, click = CLICK_KINDS[kind]
    shell, window = scenario(link_page(target))
    # Outside https and mail: the default browser and mail program, fragment included.
    click(desktop, window, 0)
    wait_for(lambda: LINKS[0][1] in home.opened(), what="the outside link in the browser")
    click(desktop, window, 1)
    wait_for(lambda: LINKS[1][1] in home.opened(), what="the mail link in the mail program")
    # A sign-in provider: a sign-in popup loads it.
    click(desktop, window, 2)
    popup = desktop.wait_window("Sign in")
    desktop.wait_request("accounts.google.com", "/signin/stay.html")
    desktop.close(popup)
    desktop.wait_no_window("Sign in")
    # The application's own page: in the main window, in place.
    click(desktop, window, 3)
    desktop.wait_request(HOME, "/deals/")
    time.sleep(0.5)
    assert home.opened() == [LINKS[0][1], LINKS[1][1]]
    assert not desktop.requests("example.com")  # never loaded in the app window
    assert desktop.windows("Zorvane") == [window] and not desktop.windows("Sign in")
    assert shell.alive()


def test_outside_link_menu_copies_the_address(desktop, home, scenario):
    shell, window = scenario(link_page(""))
    pick_from_link_menu(desktop, window, 0, 1)  # "Copy Link"
    out = wait_for(lambda: subprocess.run(
        [sys.executable, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
         "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')"],
        env={**os.environ, "DISPLAY": desktop.display.name}, capture_output=True, text=True,
        timeout=20).stdout.strip() or None, what="the link's address on the clipboard")
    assert out == LINKS[0][1]
    assert home.opened() == [] and not desktop.requests("example.com")


# Links drawn white on white, so that only the shell's address bar shows on
# the page's bottom edge: one near the top, one with a very long address (a
# data: link of a mebibyte), and one in each bottom corner, where the bar
# would cover it.
LONG_ADDRESS = "data:text/plain," + "x" * (1 << 20)
STATUS_PAGE = f"""<!doctype html><html><head><meta charset="utf-8"><title>links</title><style>
body {{ margin: 0; background: #fff; }} a {{ position: fixed; display: block; color: #fff; }}
</style></head><body>
<a id="short" href="https://example.com/deals/42" style="left:20px;top:20px;width:200px;height:60px">x</a>
<a id="long" href="{LONG_ADDRESS}" style="left:300px;top:20px;width:200px;height:60px">x</a>
<a id="left" href="https://example.com/left" style="left:0;bottom:0;width:240px;height:60px">x</a>
<a id="right" href="https://example.com/right" style="right:0;bottom:0;width:240px;height:60px">x</a>
</body></html>"""


def marked_columns(path, box):
    """The leftmost and rightmost column (of the window) with a pixel in box (x, y, w, h)
    of the PNG that is not the page's white, or None when the box is all white."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    columns = []
    for line in out.splitlines()[1:]:
        at, rest = line.split(":", 1)
        rgb = rest.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        if min(int(float(v)) for v in rgb) < 240:
            columns.append(x + int(at.split(",")[0]))
    return (min(columns), max(columns)) if columns else None


# The bar starts where the user's lines start; GTK reads the direction from
# its translations (Hebrew: right to left). On a screen of twice the density
# the page's pixels are two of the screen's.
SCREENS = {
    "left-to-right": ({}, 1, "left", "right"),
    "right-to-left": ({"LANGUAGE": "he", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}, 1, "right", "left"),
    "double-density": ({"GDK_SCALE": "2"}, 2, "left", "right"),
}


@pytest.mark.parametrize("screen", list(SCREENS))
def test_the_address_of_the_link_under_the_pointer_shows_at_the_bottom(desktop, home, scenario, tmp_path,
                                                                      screen):
    env, scale, start, end = SCREENS[screen]
    shell, window = scenario(STATUS_PAGE, env=env)
    g = desktop.geometry(window)
    width, height = g["WIDTH"], g["HEIGHT"]
    bottom = (0, height - 40 * scale, width, 36 * scale)

    def bar_after_moving_to(name, x_, y):
        """The corner the bar is in once the pointer is at (x_, y), and its width."""
        desktop.xdotool("mousemove", "--window", window, str(x_), str(y))
        time.sleep(0.8)
        shot = str(tmp_path / f"status-{name}.png")
        subprocess.run(["import", "-display", desktop.display.name, "-window", window, shot],
                       check=True, timeout=30)
        desktop.screenshot(f"link-status-{screen}-{name}")
        columns = marked_columns(shot, bottom)
        if columns is None:
            return None, 0
        first, last = columns
        side = "left" if first < 10 else "right" if last >= width - 10 else f"between {first}-{last}"
        return side, last - first + 1

    desktop.xdotool("windowactivate", "--sync", window, check=False)
    assert bar_after_moving_to("nothing", width // 2, height // 2) == (None, 0)
    side, short = bar_after_moving_to("short", 120 * scale, 80 * scale)
    assert side == start and 0 < short < width // 2, (side, short)
    # A long address loses its middle; the bar keeps to its share of the page.
    side, long_ = bar_after_moving_to("long", 400 * scale, 80 * scale)
    assert side == start and short < long_ <= width * 0.61, (side, long_)
    # Over the link in the bar's corner the bar moves to the other corner; over
    # the other corner's link it stays where it starts.
    corners = {"left": (100 * scale, height - 20 * scale), "right": (width - 100 * scale, height - 20 * scale)}
    assert bar_after_moving_to("own-corner", *corners[start])[0] == end
    assert bar_after_moving_to("other-corner", *corners[end])[0] == start
    assert bar_after_moving_to("nothing-again", width // 2, height // 2) == (None, 0)
    assert shell.alive()


def test_local_page_new_tab_links_still_use_the_opener(desktop, home, tmp_path):
    """The shell's own pages may call the opener family: their new-tab links go through it."""
    page = link_page(' target="_blank"').replace("links</title>", "local links</title>")
    shell = desktop.start_local(tmp_path / "pages", {"links.html": page})
    window = desktop.wait_window("local links")
    time.sleep(1.0)
    click_at(desktop, window, *quarter_center(desktop, window, 0))
    wait_for(lambda: LINKS[0][1] in home.opened(), what="the outside link in the browser")
    assert not desktop.requests("example.com") and shell.alive()


def test_new_tab_links_of_a_lookalike_local_page_go_where_a_remote_pages_go(desktop, home):
    """Here https://zorvane.localhost is not the shell's own page (the form another platform
    serves local pages in), and the opener family would refuse it: its new-tab links are left
    to the engine, as a remote page's are, rather than cancelled and lost."""
    name = "zorvane.localhost"
    desktop.add_page(name, "/links.html", link_page(' target="_blank"').replace("links</title>", "lookalike links</title>"))
    shell = desktop.start(binary=desktop.test_shell,
                          args=["--main-url", f"https://{name}/links.html", "--no-updater"])
    window = desktop.wait_window("lookalike links")
    time.sleep(1.0)
    click_at(desktop, window, *quarter_center(desktop, window, 0))
    wait_for(lambda: LINKS[0][1] in home.opened(), what="the outside link in the browser")
    assert not desktop.requests("example.com") and shell.alive()


# ---------------------------------------------------------------- history

# Each page moves on to the next once, as a click on a link would.
HISTORY_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>@NAME@</title></head><body>
<p>@NAME@</p><script>""" + REPORT + """
addEventListener("pageshow", function () { report("shown-@NAME@"); });
if ("@NEXT@" && !sessionStorage.getItem("left-@NAME@")) {
  sessionStorage.setItem("left-@NAME@", "1");
  setTimeout(function () { location.href = "@NEXT@"; }, 300);
}
</script></body></html>"""


def history_page(name, next_page):
    return HISTORY_PAGE.replace("@NAME@", name).replace("@NEXT@", next_page)


def test_alt_arrows_and_mouse_buttons_move_in_history(desktop, home, scenario):
    desktop.add_page(HOME, "/hist/one.html", history_page("one", "/hist/two.html"))
    desktop.add_page(HOME, "/hist/two.html", history_page("two", ""))
    shell, window = scenario(history_page("start", "/hist/one.html"))
    wait_report(desktop, "shown-two")
    g = desktop.geometry(window)
    middle = (g["WIDTH"] // 2, g["HEIGHT"] // 2)
    steps = [
        (lambda: desktop.key(window, "alt+Left"), "shown-one"),
        (lambda: desktop.key(window, "alt+Right"), "shown-two"),
        (lambda: click_at(desktop, window, *middle, button=8), "shown-one"),
        (lambda: click_at(desktop, window, *middle, button=9), "shown-two"),
    ]
    for act, shown in steps:
        before = report_count(desktop, shown)
        act()
        wait_for(lambda: report_count(desktop, shown) > before, what=f"{shown} (seen: {reports(desktop)})")
    assert report_count(desktop, "shown-start") == 1  # never further back than asked
    assert shell.alive()


# ---------------------------------------------------------------- reload and stop

CACHED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>cached</title>
<script src="/cache/app.js"></script></head><body><p>cached</p></body></html>"""


def test_f5_reloads_and_ctrl_shift_r_reaches_the_server_despite_the_cache(desktop, home, scenario):
    desktop.add_file(HOME, "/cache/app.js", b"window.loaded = true;\n")
    desktop.add_file(HOME, "/cache/app.js.headers", b"Cache-Control: max-age=3600\n")
    desktop.add_page(HOME, "/cache/again.html", CACHED_PAGE)
    shell, window = scenario(CACHED_PAGE)
    desktop.wait_request(HOME, "/cache/app.js")
    # The script is served from the cache while it is fresh: another page that
    # uses it asks nothing for it.
    desktop.key(window, "ctrl+shift+h")  # Home: "/" again, a plain navigation
    wait_for(lambda: desktop.count_requests(HOME, "/") == 2, what="the home page again")
    time.sleep(1.0)
    assert desktop.count_requests(HOME, "/cache/app.js") == 1
    desktop.key(window, "F5")
    wait_for(lambda: desktop.count_requests(HOME, "/") == 3, what="F5's reload")
    time.sleep(1.0)
    script_loads = desktop.count_requests(HOME, "/cache/app.js")
    for keys in ("ctrl+shift+r", "shift+F5"):
        pages = desktop.count_requests(HOME, "/")
        desktop.key(window, keys)
        wait_for(lambda: desktop.count_requests(HOME, "/") == pages + 1, what=f"{keys}'s reload")
        wait_for(lambda: desktop.count_requests(HOME, "/cache/app.js") == script_loads + 1,
                 what=f"{keys} to fetch the cached script from the server")
        script_loads += 1
    assert shell.alive()


STAYING_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>staying</title></head><body>
<p>staying</p><script>""" + REPORT + """
setTimeout(function () { location.href = "https://other.zorvane.com/slow.html"; }, 300);
</script></body></html>"""


def test_escape_stops_a_slow_page(desktop, home, scenario):
    site = os.path.join(desktop.site, "other.zorvane.com")
    os.makedirs(site, exist_ok=True)
    desktop.add_page("other.zorvane.com", "/slow.html",
                     "<!doctype html><title>slow</title><script>fetch('https://app.zorvane.com/report/slow-shown');"
                     "</script>")
    hang = os.path.join(site, ".hang")
    open(hang, "w").close()
    try:
        shell, window = scenario(STAYING_PAGE)
        desktop.wait_request("other.zorvane.com", "/slow.html")
        desktop.key(window, "Escape")
        time.sleep(1.0)
    finally:
        os.unlink(hang)
    # Had the load gone on, the answer that comes now would show the page.
    time.sleep(3.0)
    assert "/report/slow-shown" not in desktop.requests(HOME)
    assert desktop.window_title(window) == "staying"
    assert shell.alive()


# ---------------------------------------------------------------- title and launcher count

TITLE_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Pipeline - Zorvane</title></head>
<body><script>""" + REPORT + """
const titles = ["(3) Pipeline - Zorvane", "(12) Pipeline - Zorvane", "Pipeline - Zorvane", ""];
let next = 0;
document.addEventListener("keydown", function (e) {
  if (e.key !== "n") return;
  document.title = titles[next];
  report("title-" + next);
  next += 1;
});
</script></body></html>"""


class LauncherListener:
    """A dock listening for the launcher count on the test's session bus."""

    def __init__(self, bus_address):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "launcher_listener.py")],
                                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus_address),
                                     stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready"
        self.updates = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.updates.append(json.loads(line))

    def stop(self):
        self.proc.kill()
        self.proc.wait(timeout=10)


def test_title_follows_the_page_and_a_count_reaches_the_launcher(desktop, home, scenario):
    dock = LauncherListener(home.bus_address)
    try:
        shell, window = scenario(TITLE_PAGE)
        wait_for(lambda: desktop.window_title(window) == "Pipeline - Zorvane", what="the page's title")
        time.sleep(0.5)
        assert dock.updates == []  # no count, nothing said
        app = "application://com.zorvane.desktop.desktop"
        expected = [
            ("(3) Pipeline - Zorvane", {"app": app, "count": 3, "visible": True}),
            ("(12) Pipeline - Zorvane", {"app": app, "count": 12, "visible": True}),
            ("Pipeline - Zorvane", {"app": app, "count": 0, "visible": False}),
            ("Zorvane", None),  # no title: the product's name, and still no count
        ]
        for i, (title, update) in enumerate(expected):
            desktop.key(window, "n")
            wait_report(desktop, f"title-{i}")
            wait_for(lambda: desktop.window_title(window) == title, what=f"the title {title!r}")
            if update:
                wait_for(lambda: dock.updates and dock.updates[-1] == update,
                         what=f"the count {update} (the dock saw {dock.updates})")
        time.sleep(0.5)
        assert len(dock.updates) == 3, dock.updates
        assert shell.alive()
    finally:
        dock.stop()


# ---------------------------------------------------------------- closing with unsaved work

UNSAVED_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>draft</title></head><body>
<textarea id="t" style="width:90vw;height:80vh"></textarea><script>""" + REPORT + """
addEventListener("beforeunload", function (e) { report("asked"); e.preventDefault(); e.returnValue = ""; });
document.getElementById("t").addEventListener("input", function () { report("typed"); });
</script></body></html>"""


def start_with_unsaved_work(desktop, scenario):
    shell, window = scenario(UNSAVED_PAGE)
    g = desktop.geometry(window)
    # The page has had the user's input: only then may it ask (as in a browser).
    click_at(desktop, window, g["WIDTH"] // 2, g["HEIGHT"] // 2)
    desktop.key(window, "a")
    wait_report(desktop, "typed")
    return shell, window


@pytest.mark.parametrize("how", ["window-manager", "ctrl+w", "ctrl+q"])
def test_closing_a_page_with_unsaved_work_asks_first(desktop, home, scenario, how):
    shell, window = start_with_unsaved_work(desktop, scenario)
    ask = (lambda: desktop.close(window)) if how == "window-manager" else (lambda: desktop.key(window, how))
    ask()
    wait_report(desktop, "asked")
    time.sleep(1.0)
    desktop.screenshot(f"leave-or-stay-{how}")
    assert shell.alive() and desktop.windows("Zorvane") == [window]
    # "Stay on Page" (Escape) keeps the window and its work.
    desktop.key(window, "Escape")
    time.sleep(1.0)
    assert shell.alive() and desktop.windows("Zorvane") == [window]
    # Asked again, "Leave Page" closes it and the shell ends.
    asked = report_count(desktop, "asked")
    ask()
    wait_for(lambda: report_count(desktop, "asked") > asked, what="the second question")
    time.sleep(1.0)
    click_leave_page(desktop, window)
    assert shell.wait(timeout=20) == 0
    assert report_count(desktop, "asked") == 2


def click_leave_page(desktop, window):
    """Clicks the prompt's "Leave Page": the engine draws the prompt in the
    middle of the page, "Stay on Page" on the left, "Leave Page" on the right."""
    g = desktop.geometry(window)
    menu_bar = 26
    center_x, center_y = g["WIDTH"] // 2, menu_bar + (g["HEIGHT"] - menu_bar) // 2
    click_at(desktop, window, center_x + 89, center_y + 57)


def test_sigterm_ends_cleanly_without_asking(desktop, home, scenario):
    shell, window = start_with_unsaved_work(desktop, scenario)
    os.killpg(shell.proc.pid, signal.SIGTERM)
    assert shell.wait(timeout=20) == 0
    assert "asked" not in reports(desktop)


# ---------------------------------------------------------------- full screen

FULLSCREEN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>board</title></head>
<body style="margin:0;background:#2a6"><button id="b" style="width:100vw;height:100vh">full screen</button>
<script>""" + REPORT + """
function size() { report("size-" + innerWidth + "x" + innerHeight + (document.fullscreenElement ? "-page" : "")); }
document.getElementById("b").addEventListener("click", function () { document.documentElement.requestFullscreen(); });
addEventListener("resize", function () { setTimeout(size, 300); });
setTimeout(size, 300);
</script></body></html>"""


def sizes(desktop):
    return [r[len("size-"):] for r in reports(desktop) if r.startswith("size-")]


def test_full_screen_is_the_whole_screen_and_escape_and_f11_leave_it(desktop, home, scenario):
    shell, window = scenario(FULLSCREEN_PAGE)
    wait_for(lambda: sizes(desktop), what="the page's first size")
    screen = "1920x1080"
    # The page's own request: the page alone on the whole screen.
    g = desktop.geometry(window)
    click_at(desktop, window, g["WIDTH"] // 2, g["HEIGHT"] // 2)
    wait_for(lambda: sizes(desktop)[-1] == screen + "-page", what=f"the page on the whole screen ({sizes(desktop)})")
    desktop.screenshot("fullscreen-page")
    desktop.key(window, "Escape")
    wait_for(lambda: sizes(desktop)[-1] not in (screen, screen + "-page"), what=f"the window back ({sizes(desktop)})")
    # F11: the same for the whole window, and F11 or Escape leave it.
    for leave in ("F11", "Escape"):
        desktop.key(window, "F11")
        wait_for(lambda: sizes(desktop)[-1] == screen, what=f"F11's full screen ({sizes(desktop)})")
        desktop.screenshot(f"fullscreen-f11-then-{leave}")
        desktop.key(window, leave)
        wait_for(lambda: sizes(desktop)[-1] != screen, what=f"{leave} to leave full screen ({sizes(desktop)})")
    desktop.screenshot("fullscreen-left")
    assert shell.alive()
