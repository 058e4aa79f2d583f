"""The page bridge on the real engine: what the hosted (remote) page may call,
over both transports, the invoke-key check, and what a local page of the main
window may do (through the test shell, which serves the test's own local pages)."""
import json
import os
import urllib.parse

import pytest

from conftest import wait_for

HOME = "app.zorvane.com"
NONE = {"state": "none", "version": None}

REPORT = """
function report(name, value) {
  fetch("/report/" + name + "/" + encodeURIComponent(JSON.stringify(value === undefined ? null : value)));
}
"""

# The same for a local page of the test shell: its reports go to the hosted app's host.
LOCAL_REPORT = """function report(name, value) {
  fetch("https://app.zorvane.com/report/" + name + "/" + encodeURIComponent(JSON.stringify(value === undefined ? null : value)),
        {mode: "no-cors"});
}
"""

REMOTE_PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>bridge</title></head><body><script>
""" + REPORT + """
const B = window.__ZORVANE_INTERNALS__;
function call(name, cmd, args) {
  B.invoke(cmd, args).then(function (v) { report(name + "-ok", v); }, function (e) { report(name + "-error", String(e)); });
}
call("status", "quz_update_status");
call("status-args", "quz_update_status", {ignored: [1, 2, 3]});
call("fetch", "plugin:http|fetch", {clientConfig: {method: "GET", url: "https://app.quillnote.com/", headers: []}});
call("listen", "plugin:event|listen", {event: "quz-update", target: {kind: "Any"}, handler: 1});
call("open", "plugin:opener|open_url", {url: "https://example.com/"});
call("unknown", "no_such_command");
call("no-family", "plugin:nosuch|thing");
// Whether this page can reach the request scheme at all.
fetch("ipc://localhost/probe", {method: "POST"}).then(function () { report("probe", "reached"); },
                                                      function () { report("probe", "blocked"); });
</script></body></html>"""


def reports(desktop, host=HOME):
    out = {}
    for path in desktop.requests(host):
        if path.startswith("/report/"):
            name, _, value = path[len("/report/"):].partition("/")
            out[name] = json.loads(urllib.parse.unquote(value))
    return out


def wait_reports(desktop, names, host=HOME, timeout=30):
    return wait_for(lambda: (lambda r: r if all(n in r for n in names) else None)(reports(desktop, host)),
                    timeout=timeout, what=f"reports {names} (have {sorted(reports(desktop, host))})")


def check_remote_answers(r):
    assert r["status-ok"] == NONE
    assert r["status-args-ok"] == NONE
    assert r["fetch-error"] == "Command plugin:http|fetch not allowed by ACL"
    assert r["listen-error"] == "Command plugin:event|listen not allowed by ACL"
    assert r["open-error"] == "Command plugin:opener|open_url not allowed by ACL"
    assert r["unknown-error"] == "Command no_such_command not found"
    assert r["no-family-error"] == "Command plugin:nosuch|thing not allowed by ACL"


NAMES = ["status-ok", "status-args-ok", "fetch-error", "listen-error", "open-error", "unknown-error",
         "no-family-error"]


def test_hosted_page_reaches_only_the_status_command(desktop, home, scenario):
    shell, window = scenario(REMOTE_PAGE.replace("{csp}", ""))
    r = wait_reports(desktop, NAMES + ["probe"])
    check_remote_answers(r)
    assert r["probe"] == "reached"
    assert home.opened() == []


def test_hosted_page_under_a_csp_keeps_its_bridge(desktop, home, scenario):
    csp = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'
    shell, window = scenario(REMOTE_PAGE.replace("{csp}", csp))
    r = wait_reports(desktop, NAMES + ["probe"])
    # Page script cannot reach the request scheme; the bridge's carrier, in a
    # script world of its own, is not bound by the page's policy.
    assert r["probe"] == "blocked"
    check_remote_answers(r)


def test_hosted_page_whose_request_scheme_fails_falls_back_to_message_posting(desktop, home, scenario):
    # The test shell leaves the request scheme unregistered: every call fails
    # there and goes by message.
    shell, window = scenario(REMOTE_PAGE.replace("{csp}", ""), binary=desktop.test_shell,
                             args=["--no-request-scheme"])
    r = wait_reports(desktop, NAMES + ["probe"])
    assert r["probe"] == "blocked"
    check_remote_answers(r)


KEY_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>key</title></head><body><script>
""" + REPORT + """
// A request made by hand with a wrong key, and with every 20-character string
// the page can find by walking globals, the bridge object and function sources.
// Only a response counts as an answer: the shell lets go of the oldest of many
// unanswered requests, which the page sees as a failed load.
function tryKey(key) {
  return new Promise(function (resolve) {
    fetch("ipc://localhost/quz_update_status", {method: "POST", body: "{}", headers: {
      "Content-Type": "application/json", "Zorvane-Callback": "11", "Zorvane-Error": "12",
      "Zorvane-Invoke-Key": key}}).then(function () { resolve(true); }, function () { resolve(false); });
    setTimeout(function () { resolve(false); }, 2500);
  });
}
const candidates = new Set();
const seen = new Set();
function walk(value, depth) {
  if (value === null || depth > 4) return;
  const t = typeof value;
  if (t === "string") { if (value.length === 20) candidates.add(value); return; }
  if (t !== "object" && t !== "function") return;
  if (seen.has(value)) return;
  seen.add(value);
  if (t === "function") {
    let src = "";
    try { src = Function.prototype.toString.call(value); } catch (e) {}
    for (const m of src.matchAll(/["'`]([^"'`]{20})["'`]/g)) candidates.add(m[1]);
  }
  let names = [];
  try { names = Object.getOwnPropertyNames(value); } catch (e) { return; }
  for (const n of names) {
    let v;
    try { v = value[n]; } catch (e) { continue; }
    walk(v, depth + 1);
  }
}
walk(window.__ZORVANE_INTERNALS__, 0);
walk(window, 1);
tryKey("00000000000000000000").then(function (settled) {
  report("wrong-key-settled", settled);
  return Promise.all(Array.from(candidates).map(tryKey));
}).then(function (results) {
  report("found-candidates", candidates.size);
  report("any-candidate-answered", results.some(function (x) { return x; }));
});
</script></body></html>"""


def test_wrong_key_gets_no_answer_and_the_key_cannot_be_found(desktop, home, scenario):
    shell, window = scenario(KEY_PAGE)
    r = wait_reports(desktop, ["wrong-key-settled", "any-candidate-answered"], timeout=60)
    assert r["wrong-key-settled"] is False
    assert r["any-candidate-answered"] is False
    out = shell.output()
    assert "invoke key" in out.lower()
    assert "00000000000000000000" not in out  # the line names neither key


LOCAL_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>local</title></head><body><script>
""" + REPORT + """
const B = window.__ZORVANE_INTERNALS__;
function call(name, cmd, args) {
  return B.invoke(cmd, args).then(function (v) { report(name + "-ok", v); }, function (e) { report(name + "-error", String(e)); });
}
// Reports go to the hosted app's server, the only server there is.
""" + LOCAL_REPORT + """B.event.listen("e2e-ping", function (e) { report("event", e.payload); }).then(function () {
  return call("emit", "plugin:event|emit", {event: "e2e-ping", payload: {n: 7}});
});
call("title", "plugin:window|title", {});
call("set-title", "plugin:window|set_title", {value: "x"});
call("open", "plugin:opener|open_url", {url: "https://example.com/from-local"});
call("open-http", "plugin:opener|open_url", {url: "http://example.com/insecure"});
call("status", "quz_update_status");
</script></body></html>"""


def test_local_page_of_the_main_window(desktop, home, tmp_path):
    shell = desktop.start_local(tmp_path / "pages", {"e2e.html": LOCAL_PAGE})
    r = wait_reports(desktop, ["event", "emit-ok", "title-ok", "set-title-error", "open-ok", "open-http-error",
                               "status-ok"])
    assert r["event"] == {"n": 7}
    assert r["title-ok"] == "local"  # the window's title is its page's
    assert r["set-title-error"] == "Command plugin:window|set_title not allowed by ACL"
    assert r["status-ok"] == NONE
    wait_for(lambda: "https://example.com/from-local" in home.opened(), what="the opener")
    assert "http://example.com/insecure" not in home.opened()
    assert shell.alive()


# Arguments as the shell receives them, read back through an event the page
# emits to itself: plain values, and what only the page's serialiser turns
# into JSON (maps, bytes, the serialise hook, toJSON) at the top and below it.
ECHO_PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>echo</title></head><body><script>
""" + LOCAL_REPORT + """
const B = window.__ZORVANE_INTERNALS__;
const bare = Object.create(null);
bare.event = "e2e-echo-bare";
bare.payload = 2;
const CASES = {
  plain: {event: "e2e-echo-plain", payload: "x"},
  bare: bare,
  map: {event: "e2e-echo-map", payload: new Map([["k", 1]])},
  bytes: {event: "e2e-echo-bytes", payload: {u: new Uint8Array([1, 2]), a: new Uint8Array([3]).buffer}},
  hook: {event: "e2e-echo-hook", payload: {__ZORVANE_TO_IPC__: function () { return "hooked"; }}},
  "top-to-json": {event: "e2e-echo-top-to-json", payload: 1,
                  toJSON: function () { return {event: "e2e-echo-top-to-json", payload: new Map([["y", 3]])}; }},
  "member-to-json": {event: "e2e-echo-member-to-json",
                     payload: Object.assign(function () {}, {toJSON: function () { return new Map([["z", 4]]); }})}
};
Object.keys(CASES).forEach(function (name) {
  B.event.listen("e2e-echo-" + name, function (e) { report(name, e.payload); }).then(function () {
    return B.invoke("plugin:event|emit", CASES[name]);
  }).catch(function (e) { report(name, "error: " + String(e)); });
});
fetch("ipc://localhost/probe", {method: "POST"}).then(function () { report("probe", "reached"); },
                                                      function () { report("probe", "blocked"); });
</script></body></html>"""

ECHOED = {"plain": "x", "bare": 2, "map": {"k": 1}, "bytes": {"u": [1, 2], "a": [3]}, "hook": "hooked",
          "top-to-json": {"y": 3}, "member-to-json": {"z": 4}}


# The second page's policy blocks the request scheme for page script; in the
# third the scheme fails for the bridge too (the test shell leaves it
# unregistered), so its calls go on the message channel.
@pytest.mark.parametrize("csp, args", [
    ("", []),
    ('<meta http-equiv="Content-Security-Policy" content="connect-src https://app.zorvane.com">', []),
    ("", ["--no-request-scheme"])])
def test_arguments_reach_the_shell_as_the_page_serialised_them(desktop, tmp_path, csp, args):
    shell = desktop.start_local(tmp_path / "pages", {"echo.html": ECHO_PAGE.replace("{csp}", csp)}, args=args)
    r = wait_reports(desktop, list(ECHOED) + ["probe"])
    assert {name: r[name] for name in ECHOED} == ECHOED
    assert r["probe"] == ("blocked" if csp or args else "reached")
    assert shell.alive()
