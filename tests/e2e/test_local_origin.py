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
