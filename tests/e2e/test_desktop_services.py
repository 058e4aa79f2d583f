"""What the desktop gives the hosted app beyond a browser tab, on the production
binary with real desktop services (tests/e2e/desktop_peers.py): notifications
through the desktop's notification server, whose click brings the window back;
the notification prompt asked once per origin; the desktop's clipboard; the
microphone; dialogs that take their keys; downloads into ~/Downloads."""
import os
import stat
import subprocess
import time
import urllib.parse

import pytest

import desktop_peers
from conftest import HOME_HOST, wait_for

BUTTON_STYLE = "<style>body{margin:0} button{display:block;width:400px;height:100px;font-size:20px}</style>"

NOTIFY_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>notify</title>""" + BUTTON_STYLE + """</head>
<body><button id="ask">Turn on notifications</button>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
report("permission-" + Notification.permission);
document.getElementById("ask").onclick = async function () {
  report("asked-" + await Notification.requestPermission());
  // The test says when: the window is minimized by then.
  for (;;) {
    const r = await fetch("/notify-now?" + Math.random());
    if (r.ok) break;
    await new Promise(function (done) { setTimeout(done, 200); });
  }
  const n = new Notification("Deal won", {body: "ACME Corp signed"});
  n.onclick = function () { report("clicked-focused-" + document.hasFocus()); };
  n.onshow = function () { report("shown"); };
};
</script></body></html>"""


def reports(desktop):
    return [urllib.parse.unquote(p[len("/report/"):].split("?")[0]) for p in desktop.requests(HOME_HOST)
            if p.startswith("/report/")]


def wait_report(desktop, what, timeout=20):
    wait_for(lambda: what in reports(desktop), timeout=timeout, what=f"{what!r} (seen: {reports(desktop)})")


def window_state(desktop, window):
    r = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], capture_output=True, text=True,
                       env={**os.environ, "DISPLAY": desktop.display.name}, timeout=10)
    return r.stdout


@pytest.fixture
def notifications(home, display):
    server = desktop_peers.NotificationServer(home, display)
    yield server
    server.stop()


def test_a_notification_click_brings_the_minimized_window_back_and_the_answer_is_kept(
        desktop, home, scenario, notifications):
    remove_go = os.path.join(desktop.site, HOME_HOST, "notify-now")
    if os.path.exists(remove_go):
        os.unlink(remove_go)
    shell, window = scenario(NOTIFY_PAGE)
    wait_report(desktop, "permission-default")
    desktop.click(window, 200, 50)
    prompt = desktop.wait_window("Permission request")
    time.sleep(0.5)
    desktop.screenshot("notification-prompt")
    desktop.key(prompt, "alt+a")
    wait_report(desktop, "asked-granted")
    desktop.xdotool("windowminimize", "--sync", window)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in window_state(desktop, window), what="the window minimized")
    desktop.add_file(HOME_HOST, "/notify-now", b"1")
    shown = notifications.wait_shown("Deal won")
    assert shown["body"] == "ACME Corp signed"
    popup = wait_for(notifications.window, what="the notification on screen")
    time.sleep(0.5)
    desktop.screenshot("notification-shown")
    desktop.xdotool("mousemove", "--window", popup, "40", "20")
    desktop.xdotool("click", "1")
    # The page's handler ran with its window already in front and focused.
    wait_report(desktop, "clicked-focused-true")
    assert "_NET_WM_STATE_HIDDEN" not in window_state(desktop, window)
    assert desktop.xdotool("getactivewindow") == str(int(window))
    os.unlink(remove_go)

    # Kept across a restart: the page finds it decided, and asking asks nobody.
    kept = os.path.join(home.app_config, ".permissions.json")
    assert stat.S_IMODE(os.stat(kept).st_mode) == 0o600
    shell.kill()
    desktop.net.clear_log()
    shell, window = scenario(NOTIFY_PAGE)
    wait_report(desktop, "permission-granted")
    desktop.click(window, 200, 50)
    wait_report(desktop, "asked-granted")
    assert not desktop.windows("Permission request")
    assert shell.alive()
