"""Closing and quitting while a page asks "leave this page?", on the real
engine in the fake internet: the question is no hang, a further close keeps
it, "Stay on Page" takes back a quit, and the tray's Quit asks as the menu's
does. What happened is read off the server log, the windows and the shell's
own output."""
import os
import time

import pytest
from conftest import wait_for
from test_desktop_app import REPORT, click_at, click_leave_page, report_count, start_with_unsaved_work, wait_report
from test_bridge import reports as local_reports
from test_menutray import PRELUDE, StatusHost
from test_menutray import wait_report as wait_local_report

# The shell's question over a hung page waits this long first (and a little more).
PAST_THE_HANG_GRACE = 8


def hang_question_shown(desktop, shell, window):
    """Whether the "not responding" bar is up: its Reload (Alt+R) then ends the page."""
    desktop.key(window, "alt+r")
    time.sleep(1.0)
    return "ending the unresponsive page" in shell.output()


@pytest.mark.parametrize("how", ["close", "reload"])
def test_the_leave_question_is_no_hang_and_a_second_close_keeps_it(desktop, home, scenario, how):
    shell, window = start_with_unsaved_work(desktop, scenario)
    desktop.close(window) if how == "close" else desktop.key(window, "F5")
    wait_report(desktop, "asked")
    # The engine takes a process for hung when it does not answer, as for the
    # pointer's moves over the page.
    for x_ in (40, 80, 120):
        desktop.xdotool("mousemove", "--window", window, str(x_), "100")
        time.sleep(0.3)
    time.sleep(PAST_THE_HANG_GRACE)
    desktop.screenshot(f"leave-question-after-a-while-{how}")
    assert not hang_question_shown(desktop, shell, window)
    # Closing again while the page asks brings nothing more than the question.
    desktop.close(window)
    time.sleep(1.5)
    assert shell.alive() and desktop.windows("Zorvane") == [window]
    assert report_count(desktop, "asked") == 1
    # "Stay on Page" keeps it; asked again, "Leave Page" ends the shell.
    desktop.key(window, "Escape")
    time.sleep(1.0)
    assert shell.alive() and desktop.windows("Zorvane") == [window]
    desktop.close(window)
    wait_for(lambda: report_count(desktop, "asked") == 2, what="the second question")
    time.sleep(1.0)
    click_leave_page(desktop, window)
    assert shell.wait(timeout=20) == 0


UNSAVED_WITH_SIGN_IN = """<!doctype html><html><head><meta charset="utf-8"><title>draft</title></head>
<body style="margin:0"><textarea id="t" style="width:100vw;height:60vh"></textarea>
<a href="https://accounts.google.com/signin/stay.html" target="_blank"
   style="position:fixed;left:0;top:70vh;width:100vw;height:30vh;display:block">sign in</a><script>""" + REPORT + """
addEventListener("beforeunload", function (e) { report("asked"); e.preventDefault(); e.returnValue = ""; });
document.getElementById("t").addEventListener("input", function () { report("typed"); });
</script></body></html>"""


def test_stay_on_page_after_quit_takes_the_quit_back(desktop, home, scenario):
    shell, window = scenario(UNSAVED_WITH_SIGN_IN)
    g = desktop.geometry(window)
    click_at(desktop, window, g["WIDTH"] // 2, g["HEIGHT"] // 4)
    desktop.key(window, "a")
    wait_report(desktop, "typed")
    click_at(desktop, window, g["WIDTH"] // 2, g["HEIGHT"] * 85 // 100)
    popup = desktop.wait_window("Sign in")
    desktop.wait_request("accounts.google.com", "/signin/stay.html")
    # Quit asks; the user stays.
    desktop.key(window, "ctrl+q")
    wait_report(desktop, "asked")
    time.sleep(1.0)
    desktop.key(window, "Escape")
    time.sleep(1.5)
    assert shell.alive() and desktop.windows("Sign in") == [popup]
    # Later the user closes the main window (and leaves its page): that is a
    # close of one window, no quit, and the sign-in popup stays.
    desktop.close(window)
    wait_for(lambda: report_count(desktop, "asked") == 2, what="the second question")
    time.sleep(1.0)
    click_leave_page(desktop, window)
    wait_for(lambda: window not in desktop.windows("Zorvane"), what="the main window closed")
    time.sleep(1.5)
    assert shell.alive() and desktop.windows("Sign in") == [popup]
    desktop.close(popup)
    assert shell.wait(timeout=20) == 0


TRAY_QUIT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>tray</title></head><body style="margin:0">
<textarea id="t" style="width:90vw;height:80vh"></textarea><script>
""" + PRELUDE + """async function run() {
  const [quitRid] = await menu("new", {kind: "Predefined", options: {item: "Quit"}});
  const [menuRid] = await menu("new", {kind: "Menu", options: {items: [[quitRid, "Predefined"]]}});
  await tray("new", {options: {id: "e2e-tray", title: "Zorvane CRM", menu: [menuRid, "Menu"]}});
  report("tray-made", true);
}
run().catch(function (e) { report("failed", String(e)); });
addEventListener("beforeunload", function (e) { report("asked", true); e.preventDefault(); e.returnValue = ""; });
document.getElementById("t").addEventListener("input", function () { report("typed", true); });
</script></body></html>"""


def local_report_count(desktop, name):
    return sum(1 for p in desktop.requests("app.zorvane.com") if p.startswith(f"/report/{name}/"))


def test_the_trays_quit_asks_the_page_as_the_menus_quit_does(desktop, home, tmp_path):
    host = StatusHost(home.bus_address)
    try:
        shell = desktop.start_local(tmp_path / "pages", {"tray.html": TRAY_QUIT_PAGE})
        assert wait_local_report(desktop, "tray-made") is True
        shown = host.wait(lambda e: e.get("Status") == "Active" and e.get("menu") == ["Quit"], "the icon's menu")
        window = desktop.wait_window("Zorvane")
        g = desktop.geometry(window)
        click_at(desktop, window, g["WIDTH"] // 2, g["HEIGHT"] // 2)
        desktop.key(window, "a")
        assert wait_local_report(desktop, "typed") is True
        host.click(shown["item"], "Quit")
        assert wait_local_report(desktop, "asked") is True
        time.sleep(1.0)
        assert shell.alive()
        desktop.key(window, "Escape")  # "Stay on Page"
        time.sleep(1.0)
        assert shell.alive() and desktop.windows("Zorvane") == [window]
        host.click(shown["item"], "Quit")
        wait_for(lambda: local_report_count(desktop, "asked") == 2, what="the second question")
        time.sleep(1.0)
        click_leave_page(desktop, window)
        assert shell.wait(timeout=20) == 0
        assert "failed" not in local_reports(desktop)
    finally:
        host.stop()
