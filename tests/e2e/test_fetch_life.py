"""The HTTP fetch family on the real engine: an id belongs to the document that
made it and is gone once its web view navigates; a body of megabytes reaches
the page whole."""
import json
import shutil

import pytest

from conftest import wait_for
from test_bridge import LOCAL_REPORT, wait_reports

COMMON = """
const B = window.__ZORVANE_INTERNALS__;
// Reports go to the hosted app's server, the only server that logs them.
""" + LOCAL_REPORT + """function http(cmd, args) { return B.invoke("plugin:http|" + cmd, args); }
const REQUEST = {clientConfig: {method: "GET", url: "https://app.quillnote.com/data.txt", headers: []}};
"""

FIRST = """<!doctype html><html><head><meta charset="utf-8"><title>first</title></head><body><script>
""" + COMMON + """
(async function () {
  try {
    const unsent = await http("fetch", REQUEST);
    const sent = await http("fetch", REQUEST);
    const head = await http("fetch_send", {rid: sent});
    // Reported by the next page: a report sent now would die with this document.
    location.href = "second.html?request=" + unsent + "&response=" + head.rid + "&status=" + head.status;
  } catch (e) {
    report("first-failed", String(e));
  }
})();
</script></body></html>"""

SECOND = """<!doctype html><html><head><meta charset="utf-8"><title>second</title></head><body><script>
""" + COMMON + """
const q = new URLSearchParams(location.search);
report("same-document", {status: Number(q.get("status"))});
function settle(name, promise) {
  promise.then(function (v) { report(name, {ok: v === null ? null : String(v)}); },
               function (e) { report(name, {error: String(e)}); });
}
settle("old-request", http("fetch_send", {rid: Number(q.get("request"))}));
settle("old-response", http("fetch_read_body", {rid: Number(q.get("response"))}));
// The family itself still serves the new document.
http("fetch", REQUEST).then(function (rid) { return http("fetch_send", {rid: rid}); })
  .then(function (head) { report("new-document", {status: head.status}); },
        function (e) { report("new-document", {error: String(e)}); });
</script></body></html>"""


def test_fetch_ids_are_gone_after_the_page_navigates(desktop, tmp_path):
    desktop.add_file("app.quillnote.com", "/data.txt", b"payload " * 1000)
    shell = desktop.start_local(tmp_path / "pages", {"first.html": FIRST, "second.html": SECOND})
    r = wait_reports(desktop, ["same-document", "old-request", "old-response", "new-document"], timeout=60)
    assert r["same-document"] == {"status": 200}
    assert "is invalid" in r["old-request"].get("error", ""), r["old-request"]
    assert "is invalid" in r["old-response"].get("error", ""), r["old-response"]
    assert r["new-document"] == {"status": 200}
    assert shell.alive()


# Reads the whole body through the commands and reports its length and a checksum.
BIG_BODY = """<!doctype html><html><head><meta charset="utf-8"><title>big</title></head><body><script>
""" + COMMON + """
(async function () {
  const rid = await http("fetch", {clientConfig: {method: "GET", url: "https://app.quillnote.com/big.bin", headers: []}});
  const head = await http("fetch_send", {rid: rid});
  let size = 0, sum = 0;
  for (;;) {
    const chunk = new Uint8Array(await http("fetch_read_body", {rid: head.rid}));
    // The last byte of a chunk says whether it is the end marker.
    if (chunk.length === 1 && chunk[0] === 1) break;
    for (let i = 0; i < chunk.length - 1; i++) sum = (sum * 31 + chunk[i]) >>> 0;
    size += chunk.length - 1;
  }
  return {size: size, sum: sum};
})().then(function (r) { report("body", r); }, function (e) { report("body", {error: String(e)}); });
</script></body></html>"""


@pytest.mark.parametrize("modules", ["with", "without"])
def test_a_body_of_megabytes_reaches_the_page_whole(desktop, tmp_path, modules):
    # Reads of up to 4 MiB, as the download has them: handed to the web process
    # by its module, or without the modules as Base64 text (the odd size makes
    # the last one pad).
    data = bytes((i * 7 + (i >> 12)) & 0xFF for i in range(9 * 2**20 + 2))
    desktop.add_file("app.quillnote.com", "/big.bin", data)
    total = 0
    for b in data:
        total = (total * 31 + b) & 0xFFFFFFFF
    binary = None
    if modules == "without":
        binary = tmp_path / "bin" / "zorvane-test-shell"
        binary.parent.mkdir()
        shutil.copy2(desktop.test_shell, binary)  # a copy: modules are looked for beside the real file
    shell = desktop.start_local(tmp_path / "pages", {"big.html": BIG_BODY}, binary=binary and str(binary))
    r = wait_reports(desktop, ["body"], timeout=90)
    assert r["body"] == {"size": len(data), "sum": total}, r["body"]
    assert shell.alive()
