"""Frames in the pages of the shell's windows. WebKitGTK does not say which
frame a navigation decision is for, so only a srcdoc document is known to be a
frame's; it loads as the engine decides, also in a sign-in popup, whose own
policy admits only sign-in pages."""
import time

from conftest import wait_for

SCRIPT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>script</title></head>
<body><p>scenario</p><script>{script}</script></body></html>"""


def test_srcdoc_frame_of_a_sign_in_page_loads_and_the_popup_stays(desktop, home, scenario):
    desktop.add_page("accounts.google.com", "/signin/framed.html",
                     '<!doctype html><title>p</title>'
                     '<iframe srcdoc="<script>fetch(&quot;/report/srcdoc-frame&quot;)</script>"></iframe>')
    shell, window = scenario(SCRIPT_PAGE.format(script="""
        setTimeout(function () { window.open("https://accounts.google.com/signin/framed.html", "p"); }, 100);"""))
    desktop.wait_request("accounts.google.com", "/report/srcdoc-frame")
    time.sleep(1)
    assert len(desktop.windows("Sign in")) == 1
    assert home.opened() == []
    assert shell.alive()
