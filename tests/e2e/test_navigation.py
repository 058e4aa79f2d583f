"""Navigation on the real engine: link routing, new-window requests, sign-in
popups, the menu's Reload and Home, and web permissions. Each scenario page
replaces the hosted app's home page for the test; what the shell did is read
off the server log, the recorder of the default handler, and the windows."""
import os
import subprocess
import time

import pytest
from conftest import wait_for, write_file

HOME = "app.zorvane.com"

# A link that covers the whole page, so a click anywhere in the window is on it.
LINK_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>links</title></head>
<body style="margin:0"><a id="l" href="{href}" style="position:fixed;left:0;top:0;width:100vw;height:100vh;display:block">link</a>
<script>document.getElementById("l").addEventListener("click", function () {{ fetch("/report/page-handler-saw-click"); }});</script>
</body></html>"""

SCRIPT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>script</title></head>
<body><p>scenario</p><script>{script}</script></body></html>"""


def click_center(desktop, window):
    g = desktop.geometry(window)
    desktop.click(window, g["WIDTH"] // 2, g["HEIGHT"] // 2)


def role(desktop, window):
    out = subprocess.run(["xprop", "-id", window, "WM_WINDOW_ROLE"], capture_output=True, text=True,
                         env={**os.environ, "DISPLAY": desktop.display.name}, timeout=10).stdout
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else None


@pytest.mark.parametrize("href, opened", [
    ("https://example.com/pricing?from=zorvane#plans", "https://example.com/pricing?from=zorvane#plans"),
    ("mailto:support@zorvane.com?subject=Hi", "mailto:support@zorvane.com?subject=Hi"),
    ("https://www.gstatic.com/asset.js", "https://www.gstatic.com/asset.js"),
])
def test_outside_links_go_to_the_desktop_and_the_page_stays(desktop, home, scenario, href, opened):
    shell, window = scenario(LINK_PAGE.format(href=href))
    click_center(desktop, window)
    wait_for(lambda: opened in home.opened(), what=f"{opened} handed to the desktop")
    time.sleep(0.5)
    assert home.opened() == [opened]
    assert "example.com/pricing" not in " ".join(desktop.requests())
    assert "/report/page-handler-saw-click" not in desktop.requests(HOME)  # stopped in the capture phase
    assert shell.alive() and desktop.windows("Zorvane") == [window]


def test_http_link_opens_nothing_and_the_page_stays(desktop, home, scenario):
    shell, window = scenario(LINK_PAGE.format(href="http://example.com/legacy"))
    click_center(desktop, window)
    time.sleep(2)
    assert home.opened() == []
    assert not desktop.requests("example.com")
    assert shell.alive()


def test_own_links_load_in_the_main_window(desktop, home, scenario):
    shell, window = scenario(LINK_PAGE.format(href="https://www.zorvane.com/"))
    click_center(desktop, window)
    desktop.wait_request("www.zorvane.com", "/")
    assert home.opened() == []


def test_window_open_for_app_page_navigates_in_place_and_outside_page_opens_browser(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://example.com/outside", "_blank"); }, 100);
        setTimeout(function () { window.open("https://app.zorvane.com/deals/", "_blank"); }, 600);"""))
    desktop.wait_request(HOME, "/deals/")
    wait_for(lambda: "https://example.com/outside" in home.opened(), what="the outside page in the browser")
    assert desktop.windows("Sign in") == []
    assert len(desktop.windows("Zorvane")) == 1


def test_sign_in_popup_size_position_and_label(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () {
          window.open("https://accounts.google.com/signin/stay.html", "a", "width=800,height=600,left=100,top=60");
        }, 100);"""))
    popup = desktop.wait_window("Sign in")
    g = wait_for(lambda: (lambda g: g if g["WIDTH"] == 520 else None)(desktop.geometry(popup)),
                 what="the popup's size")
    assert (g["WIDTH"], g["HEIGHT"]) == (520, 680)
    assert abs(g["X"] - 100) < 40 and abs(g["Y"] - 60) < 80, g  # the requested position is kept
    assert role(desktop, popup) == "signin-0"
    desktop.wait_request("accounts.google.com", "/signin/stay.html")
    assert home.opened() == []


def test_sign_in_flow_redirect_close_and_numbering(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/stay.html", "first"); }, 100);
        setTimeout(function () { window.open("https://accounts.google.com/signin/later-home.html", "second"); }, 1200);"""))
    desktop.add_page("accounts.google.com", "/signin/later-home.html",
                     '<!doctype html><title>p</title><script>setTimeout(function(){location.href='
                     '"https://accounts.google.com/signin/redirect-home";},2500);</script>')
    wait_for(lambda: len(desktop.windows("Sign in")) == 2, what="two sign-in popups")
    assert sorted(role(desktop, w) for w in desktop.windows("Sign in")) == ["signin-0", "signin-1"]
    # signin-1 is redirected to the home host: it closes and the main window loads that address.
    desktop.wait_request(HOME, "/auth/callback?code=e2e-code&state=s1")
    wait_for(lambda: len(desktop.windows("Sign in")) == 1, what="the returning popup to close")
    assert [role(desktop, w) for w in desktop.windows("Sign in")] == ["signin-0"]
    assert shell.alive()


def test_popup_window_close_closes_it_and_the_main_window_stays(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/close.html", "p"); }, 100);"""))
    desktop.wait_request("accounts.google.com", "/signin/close.html")
    wait_for(lambda: not desktop.windows("Sign in"), timeout=20, what="the popup to close itself")
    time.sleep(0.5)
    assert desktop.requests(HOME).count("/") == 1 and len(desktop.requests(HOME)) <= 2
    assert shell.alive()


def test_popup_redirect_to_an_alias_keeps_the_popup_open(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/redirect-www", "p"); }, 100);"""))
    desktop.wait_window("Sign in")
    desktop.wait_request("accounts.google.com", "/signin/redirect-www")
    time.sleep(2)
    assert desktop.windows("Sign in")
    assert not desktop.requests("www.zorvane.com")
    assert "/after-signin" not in " ".join(desktop.requests())


def test_reload_and_home_shortcuts_act_on_the_main_window(desktop, home, scenario):
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/stay.html", "p"); }, 100);"""))
    popup = desktop.wait_window("Sign in")
    assert desktop.count_requests(HOME, "/") == 1
    desktop.key(window, "ctrl+r")
    wait_for(lambda: desktop.count_requests(HOME, "/") == 2, what="a reload of the page shown")
    # Move elsewhere, then Home from the popup brings the main window back to "/".
    desktop.key(window, "ctrl+r")
    wait_for(lambda: desktop.count_requests(HOME, "/") == 3, what="a second reload")
    desktop.key(popup, "ctrl+shift+h")
    wait_for(lambda: desktop.count_requests(HOME, "/") == 4, what="Home from the popup")
    assert desktop.windows("Sign in") == [popup]


PERMISSION_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>perm</title></head><body>
<script>
function report(what) { fetch("/report/" + what); }
setTimeout(function () {
  navigator.geolocation.getCurrentPosition(function () { report("geo-ok"); }, function (e) { report("geo-err-" + e.code); });
}, 200);
</script></body></html>"""


def test_geolocation_on_the_home_host_asks_the_user(desktop, home, scenario):
    shell, window = scenario(PERMISSION_PAGE)
    prompt = desktop.wait_window("Permission request", timeout=20)
    desktop.close(prompt)  # closing the prompt denies
    desktop.wait_request(HOME, "/report/geo-err-1")


def test_requests_from_a_page_on_another_host_are_denied_without_a_prompt(desktop, home, scenario):
    desktop.add_page("www.zorvane.com", "/perm.html", PERMISSION_PAGE)
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { location.href = "https://www.zorvane.com/perm.html"; }, 100);"""))
    desktop.wait_request("www.zorvane.com", "/report/geo-err-1")
    assert not desktop.windows("Permission request")
