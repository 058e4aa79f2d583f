"""Editing keys reach the page first, as in a browser tab: a page's own keydown
handlers see Ctrl+A/C/V/Z, and the usual editing still happens when the page
leaves the key alone; a page that handles a key keeps it for itself."""
import time
import urllib.parse

from conftest import wait_for

HOME = "app.zorvane.com"

EDITOR = """<!doctype html><html><head><meta charset="utf-8"><title>keys</title></head><body>
<textarea id="a">hello world</textarea><textarea id="b"></textarea>
<script>
const a = document.getElementById("a"), b = document.getElementById("b");
function report(what) { fetch("/report/" + encodeURIComponent(what)); }
document.addEventListener("keydown", function (e) {
  if (!e.ctrlKey) return;
  const key = e.key.toLowerCase() + (e.shiftKey ? "-shift" : "");
  report("key-" + e.target.id + "-" + key);
  if (OWN_SELECT_ALL && key === "a") e.preventDefault();
  setTimeout(function () { report("sel-" + a.selectionStart + "-" + a.selectionEnd); }, 300);
  if (key === "c") setTimeout(function () { b.focus(); }, 300);
});
b.addEventListener("input", function () { report("b=" + b.value); });
a.focus();
a.setSelectionRange(3, 3);
</script></body></html>"""


def reports(desktop):
    return [urllib.parse.unquote(p[len("/report/"):]) for p in desktop.requests(HOME)
            if p.startswith("/report/")]


def wait_report(desktop, what):
    wait_for(lambda: what in reports(desktop), timeout=15, what=f"{what!r} (seen: {reports(desktop)})")


def test_editing_keys_reach_the_page_and_still_edit(desktop, home, scenario):
    shell, window = scenario(EDITOR.replace("OWN_SELECT_ALL", "false"))
    desktop.key(window, "ctrl+a")
    wait_report(desktop, "key-a-a")
    wait_report(desktop, "sel-0-11")  # selected all the same
    desktop.key(window, "ctrl+c")
    wait_report(desktop, "key-a-c")
    time.sleep(0.6)  # the page moves the focus to the second field
    desktop.key(window, "ctrl+v")
    wait_report(desktop, "key-b-v")
    wait_report(desktop, "b=hello world")  # copied and pasted
    desktop.key(window, "ctrl+z")
    wait_report(desktop, "key-b-z")
    wait_report(desktop, "b=")  # undone
    assert shell.alive()


def test_a_key_the_page_handles_is_the_page_alone(desktop, home, scenario):
    shell, window = scenario(EDITOR.replace("OWN_SELECT_ALL", "true"))
    desktop.key(window, "ctrl+a")
    wait_report(desktop, "key-a-a")
    wait_report(desktop, "sel-3-3")  # the menu's Select All did not act
    assert "sel-0-11" not in reports(desktop)
    assert shell.alive()
