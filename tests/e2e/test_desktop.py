"""What a browser gives a page, on the production binary: downloads into the
Downloads folder with a download bar, find in page, zoom remembered across
restarts, and the window class the launcher groups windows by."""
import configparser
import json
import os
import subprocess
import time
import urllib.parse

from conftest import HOME_HOST, wait_for, write_file

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CSV = b"Company,Value\r\nNorthwind Traders,48000\r\nContoso Ltd,126500\r\n"

# Big click targets at fixed places, so a real click (user input) starts each download.
DOWNLOAD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>downloads</title><style>
body { margin: 0; font: 20px sans-serif; }
a { position: fixed; left: 0; width: 600px; height: 90px; display: block; background: #eef; }
#export { top: 0; } #again { top: 120px; } #broken { top: 240px; }
</style></head><body>
<a id="export" href="/files/report.csv">Export report</a>
<a id="again" href="/files/report.csv">Export report again</a>
<a id="broken" href="/files/broken.csv">Export a report the server breaks</a>
</body></html>"""

REPORT = """<script>
let last = null;
setInterval(function () {
  const sel = window.getSelection();
  const node = sel && sel.anchorNode ? (sel.anchorNode.parentElement || sel.anchorNode) : null;
  const now = JSON.stringify({w: window.innerWidth, sel: String(sel), at: node && node.id ? node.id : null});
  if (now !== last) { last = now; fetch("/report/" + encodeURIComponent(now)); }
}, 100);
</script>"""

FIND_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>find</title></head><body style="font: 18px sans-serif">
<p>Our largest accounts: <span id="m1">Northwind</span> Traders, then Contoso, then
<span id="m2">Northwind</span> Health, and last <span id="m3">NORTHWIND</span> Logistics.</p>
""" + REPORT + "</body></html>"


def reports(desktop):
    out = []
    for path in desktop.requests(HOME_HOST):
        if path.startswith("/report/"):
            out.append(json.loads(urllib.parse.unquote(path[len("/report/"):])))
    return out


def wait_report(desktop, predicate, what):
    return wait_for(lambda: next((r for r in reversed(reports(desktop)) if predicate(r)), None),
                    timeout=20, what=f"{what} (reports: {reports(desktop)[-5:]})")


def downloads_home(home):
    """A desktop whose Downloads folder is ~/Downloads (and does not exist yet)."""
    write_file(os.path.join(home.config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return os.path.join(home.base, "Downloads")


def test_downloads_land_in_the_downloads_folder_and_a_broken_one_leaves_nothing(desktop, home, scenario):
    folder = downloads_home(home)
    desktop.add_file(HOME_HOST, "/files/report.csv", CSV)
    desktop.add_file(HOME_HOST, "/files/report.csv.headers",
                     b'Content-Disposition: attachment; filename="report.csv"\n')
    desktop.add_file(HOME_HOST, "/files/broken.csv", CSV * 2000)
    desktop.add_file(HOME_HOST, "/files/broken.csv.headers",
                     b'Content-Disposition: attachment; filename="broken.csv"\n')
    desktop.add_file(HOME_HOST, "/files/broken.csv.truncate", b"5000")
    shell, window = scenario(DOWNLOAD_PAGE)

    def listing():
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    desktop.click(window, 200, 70)
    wait_for(lambda: "report.csv" in listing(), what=f"report.csv (have {listing()})")
    time.sleep(0.5)
    desktop.screenshot("download-bar")
    desktop.click(window, 200, 190)
    wait_for(lambda: "report (1).csv" in listing(), what=f"report (1).csv (have {listing()})")
    for name in ("report.csv", "report (1).csv"):
        with open(os.path.join(folder, name), "rb") as f:
            assert f.read() == CSV, name

    desktop.click(window, 200, 310)
    desktop.wait_request(HOME_HOST, "/files/broken.csv")
    time.sleep(3)
    desktop.screenshot("download-failed")
    # Nothing under the final name, and no partial file left behind either.
    assert listing() == ["report (1).csv", "report.csv"], listing()
    assert shell.alive()


def test_a_page_that_starts_downloads_on_its_own_is_asked_about(desktop, home, scenario):
    folder = downloads_home(home)
    desktop.add_file(HOME_HOST, "/files/a.csv", CSV)
    desktop.add_file(HOME_HOST, "/files/a.csv.headers", b'Content-Disposition: attachment; filename="a.csv"\n')
    desktop.add_file(HOME_HOST, "/files/b.csv", CSV)
    desktop.add_file(HOME_HOST, "/files/b.csv.headers", b'Content-Disposition: attachment; filename="b.csv"\n')
    page = """<!doctype html><html><head><meta charset="utf-8"><title>auto</title></head><body><script>
    function get(path) { const f = document.createElement("iframe"); f.style.display = "none"; f.src = path; document.body.appendChild(f); }
    get("/files/a.csv"); setTimeout(function () { get("/files/b.csv"); }, 1500);
    </script></body></html>"""
    shell, window = scenario(page)
    wait_for(lambda: os.path.exists(os.path.join(folder, "a.csv")), what="the first download")
    # The second one waits for the user: the main window's policy leaves
    # multiple automatic downloads to a prompt.
    prompt = desktop.wait_window("Permission request")
    time.sleep(1)
    assert not os.path.exists(os.path.join(folder, "b.csv"))
    desktop.screenshot("download-prompt")
    desktop.key(prompt, "Escape")
    desktop.wait_no_window("Permission request")
    time.sleep(1)
    assert sorted(os.listdir(folder)) == ["a.csv"]
    assert shell.alive()


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def test_zoom_changes_the_css_width_and_is_remembered(desktop, home, scenario):
    shell, window = scenario("<!doctype html><html><head><title>zoom</title></head><body>" + REPORT + "</body></html>")
    width = wait_report(desktop, lambda r: r["w"] > 0, "the page's width")["w"]
    desktop.key(window, "ctrl+equal")
    wait_report(desktop, lambda r: abs(r["w"] - width / 1.1) <= 2, "a zoomed-in width")
    desktop.key(window, "ctrl+0")
    wait_report(desktop, lambda r: r["w"] == width, "the width at actual size")
    desktop.key(window, "ctrl+equal")
    desktop.key(window, "ctrl+equal")
    wait_report(desktop, lambda r: abs(r["w"] - width / 1.25) <= 2, "the width at 125 %")
    # The page is laid out at the new zoom before the shell has saved it.
    wait_for(lambda: read_json(os.path.join(home.app_config, ".zoom.json")) == {"main": 1.25},
             what="the zoom saved as 1.25")
    desktop.close(window)
    assert shell.wait(timeout=30) == 0

    desktop.net.clear_log()
    shell, window = scenario("<!doctype html><html><head><title>zoom</title></head><body>" + REPORT + "</body></html>")
    wait_report(desktop, lambda r: abs(r["w"] - width / 1.25) <= 2, "the remembered zoom after a restart")
    desktop.key(window, "ctrl+minus")
    wait_report(desktop, lambda r: abs(r["w"] - width / 1.1) <= 2, "one step out")


def test_search_bar_finds_text_in_the_page(desktop, home, scenario):
    shell, window = scenario(FIND_PAGE)
    desktop.key(window, "ctrl+f")
    time.sleep(0.5)
    desktop.xdotool("type", "--delay", "40", "northwind")
    first = wait_report(desktop, lambda r: r["sel"].lower() == "northwind", "the first match selected")
    assert first["at"] == "m1"
    time.sleep(0.5)
    desktop.screenshot("search-bar")
    desktop.xdotool("key", "Return")
    wait_report(desktop, lambda r: r["at"] == "m2", "Enter: the next match")
    desktop.xdotool("key", "F3")
    wait_report(desktop, lambda r: r["at"] == "m3", "F3: the next match")
    desktop.xdotool("key", "shift+Return")
    wait_report(desktop, lambda r: r["at"] == "m2", "Shift+Enter: the previous match")
    desktop.xdotool("key", "Escape")
    time.sleep(0.5)
    assert shell.alive()


def test_window_class_is_the_launchers(desktop, home, scenario):
    shell, window = scenario("<!doctype html><title>class</title>")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(os.path.join(REPO, "packaging", "com.zorvane.desktop.desktop"))
    wm_class = entry["Desktop Entry"]["StartupWMClass"]
    out = subprocess.run(["xprop", "-id", window, "WM_CLASS"], capture_output=True, text=True,
                         env={**os.environ, "DISPLAY": desktop.display.name}, timeout=10).stdout
    # WM_CLASS(STRING) = "instance", "class"
    assert out.strip().endswith(f'"{wm_class}"'), out


SPELL_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>spelling</title><style>
body { margin: 0; font: 24px sans-serif; }
textarea { position: fixed; left: 10px; width: 560px; height: 70px; font: inherit; }
#checked { top: 20px; } #unchecked { top: 250px; }
</style></head><body>
<textarea id="checked" spellcheck="true"></textarea>
<textarea id="unchecked" spellcheck="false"></textarea>
</body></html>"""


def reddish_pixels(path, box):
    """Pixels in box (x, y, w, h) of the PNG that are clearly red: the misspelling underline."""
    x, y, w, h = box
    out = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, timeout=30, check=True).stdout
    count = 0
    for line in out.splitlines()[1:]:
        rgb = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
        r, g, b = (int(float(v)) for v in rgb)
        if r >= 200 and r - g >= 50 and r - b >= 50:
            count += 1
    return count


def test_misspelled_words_are_marked_in_the_users_language(desktop, home, scenario, tmp_path):
    # An English user: the system has the hunspell-en-us dictionary. (Under the
    # tests' usual C locale no language has one, and nothing is marked.)
    shell, window = scenario(SPELL_PAGE, env={"LANGUAGE": "en_US", "LANG": "en_US.UTF-8"})
    for y in (90, 320):
        desktop.click(window, 200, y)
        desktop.xdotool("type", "--delay", "20", "Thsi sentense has mistaeks ")
    time.sleep(1.5)
    shot = str(tmp_path / "spelling.png")
    subprocess.run(["import", "-display", desktop.display.name, "-window", window, shot],
                   check=True, timeout=30)
    desktop.screenshot("spelling")
    assert reddish_pixels(shot, (0, 0, 600, 200)) > 20
    assert reddish_pixels(shot, (0, 240, 600, 160)) == 0


def test_ctrl_p_opens_the_print_dialog(desktop, home, scenario):
    shell, window = scenario("<!doctype html><title>pipeline</title><p>Quarterly pipeline</p>")
    desktop.key(window, "ctrl+p")
    dialog = desktop.wait_window("Print")
    time.sleep(0.5)
    desktop.key(dialog, "Escape")
    desktop.wait_no_window("Print")
    # The shell goes on as before.
    desktop.key(window, "ctrl+p")
    desktop.wait_window("Print")
    assert shell.alive()
