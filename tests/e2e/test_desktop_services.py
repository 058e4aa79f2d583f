"""What the desktop gives the hosted app beyond a browser tab, on the production
binary with real desktop services (tests/e2e/desktop_peers.py): notifications
through the desktop's notification server, whose click brings the window back;
the notification prompt asked once per origin; the desktop's clipboard; the
microphone; dialogs that take their keys; downloads into ~/Downloads."""
import os
import stat
import subprocess
import time

import pytest

import desktop_peers
import pasting
from conftest import HOME_HOST, reports, wait_for, wait_report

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
  n.onclick = function () {
    report("clicked-" + document.visibilityState + "-focused-" + document.hasFocus());
  };
  n.onshow = function () { report("shown"); };
};
</script></body></html>"""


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
    wait_report(desktop, "clicked-visible-focused-true")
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


def test_a_damaged_permission_file_is_reported_and_left_alone(desktop, home, scenario):
    kept = os.path.join(home.app_config, ".permissions.json")
    os.makedirs(home.app_config, exist_ok=True)
    with open(kept, "w") as f:
        f.write('{"notifications": {"https://app.zorvane.com": "sure"}}')
    shell, window = scenario(NOTIFY_PAGE)
    wait_report(desktop, "permission-default")
    desktop.click(window, 200, 50)
    prompt = desktop.wait_window("Permission request")
    desktop.key(prompt, "alt+a")
    wait_report(desktop, "asked-granted")
    with open(kept) as f:
        assert f.read() == '{"notifications": {"https://app.zorvane.com": "sure"}}'
    assert "permissions: " + kept in shell.output()
    assert shell.alive()


# Notifications and counts in the title, one after another, without asking.
NO_BUS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>no bus</title></head><body><script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
(async function () {
  report("permission-" + Notification.permission);
  for (let i = 1; i <= 3; i++) {
    document.title = "(" + i + ") no bus";
    new Notification("Deal " + i);
    await new Promise(function (done) { setTimeout(done, 300); });
  }
  report("done");
})();
</script></body></html>"""


def test_without_a_session_bus_the_shell_asks_for_one_once(desktop, home, scenario):
    """Each ask for the session bus blocks the main thread: with none there, the
    notifications and the launcher count ask once, not for every notification and title."""
    os.makedirs(home.app_config, exist_ok=True)
    with open(os.path.join(home.app_config, ".permissions.json"), "w") as f:
        f.write('{"notifications": {"https://app.zorvane.com": "allow"}}')
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home.base, "no-bus")}
    shell, window = scenario(NO_BUS_PAGE, env=no_bus)
    wait_report(desktop, "permission-granted")
    wait_report(desktop, "done")
    wait_for(lambda: desktop.window_title(window) == "(3) no bus", what="the last title")
    assert shell.output().count("notification: no session bus") == 1, shell.output()
    assert shell.alive()


@pytest.fixture
def clipboard(display):
    c = pasting.Clipboard({"DISPLAY": display.name, "GDK_BACKEND": "x11"})
    yield c
    c.release()


CLIPBOARD_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>clipboard</title>""" + BUTTON_STYLE + """</head>
<body><button id="read">Paste from clipboard</button><div id="box" contenteditable="true" style="height:200px">x</div>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
document.getElementById("read").onclick = async function () {
  try { report("text-" + await navigator.clipboard.readText()); }
  catch (e) { report("refused-" + e.name); }
};
document.addEventListener("paste", function (e) {
  const files = Array.from(e.clipboardData.files);
  report("paste-files-" + files.map(function (f) { return f.type + ":" + f.size; }).join(","));
  for (const f of files)
    f.arrayBuffer().then(function (b) {
      const head = Array.from(new Uint8Array(b.slice(0, 8))).join(".");
      report("file-head-" + head);
    });
});
</script></body></html>"""

PNG_HEAD = "137.80.78.71.13.10.26.10"


def test_the_page_reads_the_desktops_text(desktop, home, scenario, clipboard):
    clipboard.hold("text", "Call ACME at 10:30")
    shell, window = scenario(CLIPBOARD_PAGE)
    desktop.click(window, 200, 50)
    wait_report(desktop, "text-Call ACME at 10:30")
    assert not desktop.windows("Permission request")  # granted to the home host
    assert shell.alive()


def test_a_pasted_image_reaches_the_page_as_a_png_file(desktop, home, scenario, clipboard):
    clipboard.hold("image", pasting.copied_image(home.base))
    shell, window = scenario(CLIPBOARD_PAGE)
    desktop.click(window, 200, 150)
    desktop.key(window, "ctrl+v")
    def pasted():
        return [r for r in reports(desktop) if r.startswith("paste-files-image/png:")]

    wait_for(pasted, what=f"a pasted PNG file (seen: {reports(desktop)})")
    wait_report(desktop, "file-head-" + PNG_HEAD)
    # Outside an editable field the key reaches the menu's Paste as well: still one file.
    desktop.click(window, 900, 600)
    desktop.key(window, "ctrl+v")
    wait_for(lambda: len(pasted()) == 2, what=f"the second paste (seen: {reports(desktop)})")
    time.sleep(1.0)
    assert len(pasted()) == 2, reports(desktop)
    assert shell.alive()


@pytest.mark.parametrize("handler, uploads", pasting.IMAGE_PASTES, ids=pasting.IMAGE_PASTE_IDS)
def test_one_paste_of_an_image_gives_one_image(desktop, home, scenario, clipboard, handler, uploads):
    clipboard.hold("image", pasting.copied_image(home.base))
    shell, window = scenario(pasting.PASTE_BOX_PAGE.replace("HANDLER", handler))
    desktop.click(window, 200, 150)
    desktop.key(window, "ctrl+v")

    wait_for(lambda: pasting.box_images(reports(desktop)), what=f"the pasted image (seen: {reports(desktop)})")
    time.sleep(1.5)  # a second image would have come by now
    assert pasting.box_images(reports(desktop))[-1] == f"box-images-1-uploads-{uploads}", reports(desktop)
    assert shell.alive()


def test_an_outside_page_does_not_read_the_clipboard(desktop, home, scenario, clipboard):
    clipboard.hold("text", "Call ACME at 10:30")
    desktop.add_page("example.com", "/paste.html", CLIPBOARD_PAGE)
    shell, window = scenario("<!doctype html><script>location.href='https://example.com/paste.html'</script>")
    desktop.wait_request("example.com", "/paste.html")
    time.sleep(1.0)
    desktop.click(window, 200, 50)
    wait_for(lambda: [p for p in desktop.requests("example.com") if p.startswith("/report/")],
             what=f"an answer (seen: {desktop.requests()})")
    time.sleep(0.5)
    assert not [p for p in desktop.requests("example.com") if "Call%20ACME" in p], desktop.requests()
    assert shell.alive()


MEDIA_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>media</title>""" + BUTTON_STYLE + """</head>
<body><button id="mic">Start call</button>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
document.getElementById("mic").onclick = async function () {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true});
    const track = stream.getAudioTracks()[0];
    report("track-" + track.readyState + "-" + track.kind + "-" + track.enabled);
  } catch (e) { report("refused-" + e.name); }
};
</script></body></html>"""


@pytest.fixture
def microphone(home):
    mic = desktop_peers.VirtualMicrophone(home)
    yield mic
    mic.stop()


def test_the_home_host_hears_the_microphone_and_an_outside_page_does_not(desktop, home, scenario, microphone):
    shell, window = scenario(MEDIA_PAGE)
    desktop.click(window, 200, 50)
    wait_report(desktop, "track-live-audio-true", timeout=30)
    wait_for(microphone.recording_clients, what="the shell recording from the virtual microphone")
    assert not desktop.windows("Permission request")
    desktop.screenshot("microphone-live")

    # The same page on an outside site, in the main window, is refused.
    shell.kill()
    desktop.net.clear_log()
    desktop.add_page("example.com", "/call.html", MEDIA_PAGE)
    shell, window = scenario("<!doctype html><script>location.href='https://example.com/call.html'</script>")
    desktop.wait_request("example.com", "/call.html")
    time.sleep(1.0)
    desktop.click(window, 200, 50)
    wait_for(lambda: [p for p in desktop.requests("example.com") if p.startswith("/report/refused-")],
             what=f"a refusal (seen: {desktop.requests()})")
    assert not [p for p in desktop.requests("example.com") if p.startswith("/report/track-")]
    assert not desktop.windows("Permission request")
    assert shell.alive()


DIALOG_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>dialogs</title>""" + BUTTON_STYLE + """</head>
<body><button id="alert">Alert</button><button id="confirm">Confirm</button>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
document.getElementById("alert").onclick = function () { alert("Saved"); report("alert-closed"); };
document.getElementById("confirm").onclick = function () { report("confirm-" + confirm("Delete the deal?")); };
</script></body></html>"""


def test_the_first_enter_answers_alert_and_confirm_with_their_default_button(desktop, home, scenario):
    shell, window = scenario(DIALOG_PAGE)
    desktop.click(window, 200, 50)
    time.sleep(1.0)
    desktop.screenshot("alert")
    desktop.xdotool("key", "Return")
    wait_report(desktop, "alert-closed")
    desktop.click(window, 200, 150)
    time.sleep(1.0)
    desktop.screenshot("confirm")
    desktop.xdotool("key", "Return")
    wait_report(desktop, "confirm-true")
    assert shell.alive()


def test_the_authentication_dialog_takes_tab_in_order(desktop, home, scenario):
    desktop.add_page(HOME_HOST, "/private/index.html",
                     "<!doctype html><title>private</title><script>fetch('/report/private-loaded')</script>")
    desktop.add_file(HOME_HOST, "/private/index.html.auth", b"ana:s3cret pass")
    shell, window = scenario("<!doctype html><script>location.href='/private/'</script>")
    desktop.wait_request(HOME_HOST, "/private/")
    time.sleep(1.5)
    desktop.screenshot("authentication")
    desktop.xdotool("type", "--delay", "50", "ana")
    desktop.xdotool("key", "Tab")
    desktop.xdotool("type", "--delay", "50", "s3cret pass")
    desktop.xdotool("key", "Return")
    wait_report(desktop, "private-loaded")
    assert shell.alive()


def test_downloads_go_to_a_new_downloads_folder_when_the_desktop_names_none(desktop, home, scenario):
    desktop.add_file(HOME_HOST, "/files/deals.csv", b"id,name\n1,ACME\n")
    desktop.add_file(HOME_HOST, "/files/deals.csv.headers",
                     b'Content-Disposition: attachment; filename="deals.csv"\n')
    assert not os.path.exists(os.path.join(home.config, "user-dirs.dirs"))
    folder = os.path.join(home.base, "Downloads")
    shell, window = scenario('<!doctype html><a href="/files/deals.csv" style="font-size:60px">Export</a>')
    desktop.click(window, 60, 40)
    wait_for(lambda: os.path.exists(os.path.join(folder, "deals.csv")), what="deals.csv in ~/Downloads")
    with open(os.path.join(folder, "deals.csv"), "rb") as f:
        assert f.read() == b"id,name\n1,ACME\n"
    assert not os.path.exists(os.path.join(home.base, "deals.csv"))
    assert shell.alive()


SCREEN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>screen</title>""" + BUTTON_STYLE + """</head>
<body><button id="share">Share screen</button>
<script>
function report(what) { return fetch("/report/" + encodeURIComponent(what) + "?" + Math.random()); }
document.getElementById("share").onclick = async function () {
  try {
    const stream = await navigator.mediaDevices.getDisplayMedia({video: true});
    report("screen-" + stream.getVideoTracks()[0].readyState);
  } catch (e) { report("screen-refused-" + e.name); }
};
</script></body></html>"""


def test_without_a_screen_cast_portal_the_page_is_told_no(desktop, home, scenario):
    """The engine captures the screen only through the desktop's screen-cast
    portal; this test desktop has none."""
    shell, window = scenario(SCREEN_PAGE)
    desktop.click(window, 200, 50)
    wait_for(lambda: [r for r in reports(desktop) if r.startswith("screen-refused-")],
             what=f"a refusal (seen: {reports(desktop)})")
    assert not desktop.windows("Permission request")
    assert shell.alive()
