"""What counts as local content on this platform: only the shell's own scheme.
A page served as https://zorvane.localhost (the form another platform serves
local pages in; here anything listening on loopback could answer for that
name) gets what any remote page gets."""
from test_bridge import REPORT, wait_reports

NAME = "zorvane.localhost"
NONE = {"state": "none", "version": None}

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>lookalike</title></head><body><script>
""" + REPORT + """
const B = window.__ZORVANE_INTERNALS__;
function call(name, cmd, args) {
  B.invoke(cmd, args).then(function (v) { report(name, {ok: v}); }, function (e) { report(name, {error: String(e)}); });
}
call("status", "quz_update_status");
call("basename", "plugin:path|basename", {path: "/a/b"});
call("windows", "plugin:window|get_all_windows", {});
</script></body></html>"""


def test_a_page_served_as_the_local_name_over_https_gets_remote_grants_only(desktop):
    desktop.add_page(NAME, "/index.html", PAGE)
    shell = desktop.start(binary=desktop.test_shell,
                          args=["--main-url", f"https://{NAME}/index.html", "--no-updater"])
    r = wait_reports(desktop, ["status", "basename", "windows"], host=NAME)
    assert r["status"] == {"ok": NONE}
    assert r["basename"] == {"error": "Command plugin:path|basename not allowed by ACL"}
    assert r["windows"] == {"error": "Command plugin:window|get_all_windows not allowed by ACL"}
    assert shell.alive()


# A local page of the test shell that says so when its script runs, wherever it is.
PROBE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
fetch("https://app.zorvane.com/report/local-ran/" + encodeURIComponent(JSON.stringify(location.href)),
      {mode: "no-cors"});
</script></body></html>"""

CONTROL = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
""" + REPORT + """
report("control-ran", true);
</script></body></html>"""

FRAMING = """<!doctype html><html><head><meta charset="utf-8"><title>framing</title></head><body><script>
""" + REPORT + """
for (const src of ["zorvane://localhost/probe.html", "zorvane://localhost/index.html",
                   "https://example.com/control.html"]) {
  const frame = document.createElement("iframe");
  frame.src = src;
  document.body.appendChild(frame);
}
const B = window.__ZORVANE_INTERNALS__;
setTimeout(function () {
  B.invoke("quz_update_status").then(function (v) { report("after", v); }, function (e) { report("after", String(e)); });
}, 3000);
</script></body></html>"""


def test_the_hosted_page_cannot_show_local_content_in_a_frame(desktop, scenario, tmp_path):
    pages = tmp_path / "pages"
    pages.mkdir()
    (pages / "probe.html").write_text(PROBE)
    desktop.add_page("example.com", "/control.html", CONTROL)
    shell, window = scenario(FRAMING, binary=desktop.test_shell, args=["--local-dir", str(pages)])
    wait_reports(desktop, ["control-ran"], host="example.com")
    r = wait_reports(desktop, ["after"])
    assert r["after"] == NONE
    assert "local-ran" not in r, r  # the local page never ran inside the remote one
    assert shell.alive()


def test_a_local_page_still_runs_as_the_main_window(desktop, tmp_path):
    shell = desktop.start_local(tmp_path / "pages", {"probe.html": PROBE})
    r = wait_reports(desktop, ["local-ran"])
    assert r["local-ran"].startswith("zorvane://localhost/")
    assert shell.alive()
