"""Self-update end to end: the feed in the fake internet, a release signed with
a key made here (the test shell carries its public key; the product binary
carries the release key), staging, the status the hosted page sees, and the
install at quit through the desktop's default handler for the package."""
import os
import subprocess
import urllib.parse

import pytest
from conftest import wait_for

FEED_HOST = "zorvane.blob.core.windows.net"
HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_RELEASE = os.path.join(HERE, "..", "update", "make_release.sh")

# Asks the shell for the update status until a release is staged, reporting each answer.
STATUS_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>status</title></head><body><script>
function ask() {
  window.__ZORVANE_INTERNALS__.invoke("quz_update_status").then(function (s) {
    fetch("/report/status/" + encodeURIComponent(JSON.stringify(s)));
    if (s.state !== "ready") setTimeout(ask, 300);
  }, function (e) { fetch("/report/error/" + encodeURIComponent(String(e))); });
}
ask();
</script></body></html>"""


def make_release(tmp_path, site, version, folder, tamper=False):
    out = os.path.join(site, FEED_HOST, folder)
    args = ["bash", MAKE_RELEASE, str(tmp_path / "keys"), version, out, f"https://{FEED_HOST}/{folder}"]
    if tamper:
        args.append("--tamper")
    pubkey = subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()
    key_file = tmp_path / "pubkey.txt"
    key_file.write_text(pubkey)
    with open(os.path.join(out, f"zorvane-{version}.deb"), "rb") as f:
        package = f.read()
    return f"https://{FEED_HOST}/{folder}/latest.json", str(key_file), package


def statuses(desktop):
    prefix = "/report/status/"
    return [urllib.parse.unquote(p[len(prefix):]) for p in desktop.requests("app.zorvane.com") if p.startswith(prefix)]


def test_signed_release_is_staged_reported_and_installed_at_quit(desktop, home, scenario, tmp_path):
    feed, key, package = make_release(tmp_path, desktop.site, "1.1.0", "e2e-good")
    shell, window = scenario(STATUS_PAGE, binary=desktop.test_shell, env={"QUZ_UPDATE_FEED": feed},
                             args=["--pubkey-file", key])
    wait_for(lambda: "quz-update: 1.1.0 downloaded, installs on quit" in shell.output(), timeout=60,
             what="the staged release")
    wait_for(lambda: '{"state":"ready","version":"1.1.0"}' in statuses(desktop), timeout=30,
             what="the page to see the staged release")
    assert statuses(desktop)[0] in ('{"state":"none","version":null}', '{"state":"ready","version":"1.1.0"}')
    assert home.opened() == []

    desktop.close(window)
    assert shell.wait(timeout=30) == 0
    launched = home.opened()
    assert len(launched) == 1 and launched[0].endswith("/Zorvane-1.1.0-installer.deb"), launched
    # The desktop hands a local file to its handler as a path (or a file URI).
    path = urllib.parse.unquote(launched[0].removeprefix("file://"))
    with open(path, "rb") as f:
        assert f.read() == package  # the verified bytes, exactly as served
    assert "/Zorvane-1.1.0-updater-" in path


def test_tampered_release_is_refused_and_nothing_runs_at_quit(desktop, home, scenario, tmp_path):
    feed, key, _ = make_release(tmp_path, desktop.site, "1.1.0", "e2e-tampered", tamper=True)
    shell, window = scenario(STATUS_PAGE, binary=desktop.test_shell, env={"QUZ_UPDATE_FEED": feed},
                             args=["--pubkey-file", key])
    wait_for(lambda: "quz-update: check failed: The signature verification failed" in shell.output(),
             timeout=60, what="the refused release")
    desktop.close(window)
    assert shell.wait(timeout=30) == 0
    assert home.opened() == []
    assert '{"state":"ready","version":"1.1.0"}' not in statuses(desktop)


@pytest.mark.parametrize("value, line", [
    ("zorvane.blob.core.windows.net", "quz-update: check failed: QUZ_UPDATE_FEED: "),
    ("http://zorvane.blob.core.windows.net/latest.json",
     "quz-update: check failed: The configured updater endpoint must use a secure protocol like `https`."),
])
def test_bad_feed_override_is_reported(desktop, home, scenario, value, line):
    shell, window = scenario(STATUS_PAGE, env={"QUZ_UPDATE_FEED": value})
    wait_for(lambda: line in shell.output(), timeout=30, what=line)
    wait_for(lambda: '{"state":"none","version":null}' in statuses(desktop), what="the page's status answer")
    desktop.close(window)
    assert shell.wait(timeout=30) == 0
