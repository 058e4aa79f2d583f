"""Update servers that stall: one that never answers and one that trickles a
byte a second. Each ends the update cycle with one line, so the next cycle
runs on schedule, and the shell quits promptly while a transfer hangs."""
import os

import pytest
from conftest import wait_for, write_file

FEED_HOST = "zorvane.blob.core.windows.net"
SILENT_HOST = "www.example.com"  # its whole host is silent while .hang exists
# The updater gives up on less than 1 KiB a second for 15 s; this is only how
# long the test waits at most.
PATIENCE = 15 + 45

PAGE = "<!doctype html><html><head><meta charset='utf-8'><title>stall</title></head><body>p</body></html>"
DOCUMENT = ('{"version": "9.9.9", "notes": "never arrives whole", "platforms": {"linux-x86_64": '
            '{"url": "https://zorvane.blob.core.windows.net/x.deb", "signature": "c2ln"}}}')


@pytest.fixture
def stalled_feed(desktop, request):
    """The feed address for the kind of stall, and where the shell's request shows."""
    kind = request.param
    hang = os.path.join(desktop.site, SILENT_HOST, ".hang")
    if kind == "silent":
        write_file(hang, "")
        yield kind, SILENT_HOST, "/feed/latest.json"
        os.unlink(hang)  # the server's thread answers and ends
    else:
        desktop.add_page(FEED_HOST, "/trickle/latest.json", DOCUMENT)
        desktop.add_file(FEED_HOST, "/trickle/latest.json.trickle", b"")
        yield kind, FEED_HOST, "/trickle/latest.json"


def update_lines(shell):
    return [line for line in shell.output().splitlines() if line.startswith("quz-update: ")]


@pytest.mark.parametrize("stalled_feed", ["silent", "trickle"], indirect=True)
def test_stalled_feed_ends_the_cycle_with_one_line(desktop, scenario, stalled_feed):
    kind, host, path = stalled_feed
    shell, window = scenario(PAGE, env={"QUZ_UPDATE_FEED": f"https://{host}{path}"})
    desktop.wait_request(host, path)
    wait_for(lambda: update_lines(shell), timeout=PATIENCE, what="the updater's line")
    lines = update_lines(shell)
    assert len(lines) == 1, lines
    assert lines[0].startswith("quz-update: check failed: error sending request for url "), lines
    assert "too slow" in lines[0], lines
    desktop.close(window)
    assert shell.wait(timeout=20) == 0
    assert len(update_lines(shell)) == 1


@pytest.mark.parametrize("stalled_feed", ["silent", "trickle"], indirect=True)
def test_shell_quits_while_the_feed_stalls(desktop, scenario, stalled_feed):
    kind, host, path = stalled_feed
    shell, window = scenario(PAGE, env={"QUZ_UPDATE_FEED": f"https://{host}{path}"})
    desktop.wait_request(host, path)
    desktop.close(window)
    assert shell.wait(timeout=20) == 0
    assert update_lines(shell) == []
