"""A server redirect to a local address (file:) of the hosted page's own
navigation or of an embedded frame of another origin.

The engine (WebKitGTK 2.50) ends the page's web process itself for such a
redirect, reporting a crash, before any callback of the shell or of a
web-process module sees the redirect target. What the shell can and does do:
the page comes back once, the navigation that was under way at the crash is
refused when it is tried again (a frame's whole site, when it is not the
page's own), and the page keeps answering bridge calls (it never ends on
"This page stopped working")."""
import pytest

from conftest import wait_for
from test_bridge import REPORT, wait_reports

HOME = "app.zorvane.com"
OUTSIDE = "example.com"
NONE = {"state": "none", "version": None}

# Asks the bridge every half second and reports each answer under a new name,
# after `start()` has done its part; the end of its web process ends the
# reports (and the page loaded again begins them again from "tick-0").
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>redirect</title></head><body><script>
""" + REPORT + """
const B = window.__ZORVANE_INTERNALS__;
let tick = 0;
function ask() {
  const name = "tick-" + tick++;
  B.invoke("quz_update_status").then(function (v) { report(name, v); },
                                     function (e) { report(name, "error: " + String(e)); });
  if (tick < 12) setTimeout(ask, 500);
}
{start}
setTimeout(ask, 300);
</script></body></html>"""

FRAME = """const frame = document.createElement("iframe");
frame.src = "https://example.com/to-file";
document.body.appendChild(frame);"""

# A frame that asks for a new address each time, so that no address seen
# before can be refused: its site is.
FRAME_VARYING = FRAME.replace('"https://example.com/to-file"',
                              '"https://example.com/to-file?r=" + Math.random()')

TOP = """setTimeout(function () { location.href = "/to-file"; }, 100);"""

CASES = [
    pytest.param(FRAME, OUTSIDE, "https://example.com/to-file", id="frame"),
    pytest.param(FRAME_VARYING, OUTSIDE, "https://example.com/to-file", id="frame-new-address"),
    pytest.param(TOP, HOME, "https://app.zorvane.com/to-file", id="top"),
]


def run(desktop, scenario, start):
    for host in (HOME, OUTSIDE):
        desktop.add_file(host, "/to-file.redirect", b"file:///etc/passwd")
    shell, window = scenario(PAGE.replace("{start}", start))
    r = wait_reports(desktop, [f"tick-{i}" for i in range(12)], timeout=60)
    assert all(r[f"tick-{i}"] == NONE for i in range(12)), r
    assert shell.alive()
    return shell


@pytest.mark.parametrize("start,host,target", CASES)
def test_a_redirect_to_a_local_file_leaves_the_page_answering(desktop, scenario, start, host,
                                                              target):
    shell = run(desktop, scenario, start)
    assert any(p.startswith("/to-file") for p in desktop.requests(host))
    out = shell.output()
    assert "stopped working" not in out.lower(), out
    # Ended once at most, and the same navigation refused the second time.
    assert out.count("web process crashed; loading the page again") <= 1, out
    assert "showing what happened" not in out, out
    if "web process crashed" in out:
        assert f"refusing {target}" in out, out


@pytest.mark.xfail(strict=True,
                   reason="WebKitGTK 2.50 ends the web process for a redirect to file: "
                   "before any client callback sees it")
@pytest.mark.parametrize("start,host,target", CASES)
def test_a_redirect_to_a_local_file_leaves_the_web_process_running(desktop, scenario, start, host,
                                                                   target):
    out = run(desktop, scenario, start).output()
    assert "web process" not in out.lower(), out


LINK = ('<a href="https://example.com/outside" style="position:fixed;left:0;top:0;'
        'width:100vw;height:100vh;display:block">outside</a>')


def test_after_a_frame_took_the_process_down_its_site_loads_nowhere_in_the_page(
        desktop, home, scenario):
    # The frame's site is refused in the page from then on: its next frame
    # never sends a request. A link to that site still opens in the browser,
    # as the window's policy has it.
    desktop.add_file(OUTSIDE, "/to-file.redirect", b"file:///etc/passwd")
    shell, window = scenario(PAGE.replace("<body>", "<body style=\"margin:0\">" + LINK)
                             .replace("{start}", FRAME_VARYING))
    wait_reports(desktop, [f"tick-{i}" for i in range(12)], timeout=60)
    out = shell.output()
    assert out.count("web process crashed; loading the page again") == 1, out
    assert len([p for p in desktop.requests(OUTSIDE) if p.startswith("/to-file")]) == 1
    g = desktop.geometry(window)
    desktop.click(window, g["WIDTH"] // 2, g["HEIGHT"] // 2)
    wait_for(lambda: "https://example.com/outside" in home.opened(),
             what="the outside link in the browser")
    assert shell.alive()
