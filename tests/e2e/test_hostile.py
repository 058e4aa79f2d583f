"""Hostile content on the real engine: a frame of an outside origin that throws
malformed calls at both transports, and a page that replaces built-ins to fish
the invoke key out of the bridge. The shell must stay up, keep answering the
hosted page, and never accept a key that page script found."""
import json

from conftest import wait_for
from test_bridge import REPORT, reports, wait_reports

HOME = "app.zorvane.com"
OUTSIDE = "example.com"
NONE = {"state": "none", "version": None}

# Served by the outside host inside an iframe of the hosted page. It posts a
# 200,000-deep array on the message channel (as text and as a structured value),
# POSTs it to the request scheme with a made-up key, and POSTs a body far past
# the size bound, then tells the parent it is done.
HOSTILE_FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
""" + REPORT + """
const depth = 200000;
const text = "[".repeat(depth) + "]".repeat(depth);
const message = '{"cmd":"quz_update_status","callback":1,"error":2,"payload":' + text +
                ',"invokeKey":"00000000000000000000","viewToken":""}';
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvane;
report("has-channel", !!handler);
function post(value) {
  try { handler.postMessage(value); return "posted"; } catch (e) { return "threw"; }
}
if (handler) {
  report("post-text", post(message));
  report("post-bare", post(text));
  let deep = [];
  for (let i = 0; i < depth; i++) deep = [deep];
  report("post-value", post(deep));
}
function endpoint(name, body, type) {
  return fetch("ipc://localhost/quz_update_status", {method: "POST", body: body, headers: {
      "Content-Type": type, "Zorvane-Callback": "1", "Zorvane-Error": "2",
      "Zorvane-Invoke-Key": "00000000000000000000"}})
    .then(function (r) { return r.text().then(function (t) { report(name, {status: r.status, text: t}); }); },
          function (e) { report(name, "failed"); });
}
endpoint("endpoint-deep", text, "application/json")
  .then(function () { return endpoint("endpoint-huge", new Uint8Array(80 * 1024 * 1024), "application/octet-stream"); })
  .then(function () { parent.postMessage("hostile-done", "*"); });
</script></body></html>"""

HOSTED_WITH_FRAME = """<!doctype html><html><head><meta charset="utf-8"><title>frame</title></head><body><script>
""" + REPORT + """
const B = window.__ZORVANE_INTERNALS__;
function status(name) {
  return B.invoke("quz_update_status").then(function (v) { report(name, v); },
                                            function (e) { report(name, "error: " + String(e)); });
}
status("before");
window.addEventListener("message", function (e) {
  if (e.data !== "hostile-done") return;
  // Give the shell time to take in what the frame sent, then ask again.
  setTimeout(function () { status("after"); }, 1500);
});
const frame = document.createElement("iframe");
frame.src = "https://example.com/hostile-frame.html";
document.body.appendChild(frame);
</script></body></html>"""


def test_deeply_nested_calls_from_an_outside_frame_leave_the_shell_answering(desktop, scenario):
    desktop.add_page(OUTSIDE, "/hostile-frame.html", HOSTILE_FRAME)
    shell, window = scenario(HOSTED_WITH_FRAME)
    frame = wait_reports(desktop, ["has-channel", "endpoint-deep", "endpoint-huge"], host=OUTSIDE, timeout=90)
    r = wait_reports(desktop, ["before", "after"], timeout=60)
    assert r["before"] == NONE
    assert r["after"] == NONE
    assert shell.alive()
    # The endpoint answers what it cannot read with the reason, whoever asks.
    assert frame["endpoint-deep"]["status"] == 400
    assert "nested deeper than" in frame["endpoint-deep"]["text"]
    assert frame["endpoint-huge"] == "failed" or "larger than" in frame["endpoint-huge"]["text"]
    out = shell.output()
    if frame["has-channel"]:
        # Dropped on the message channel with a line each, not echoed into the page.
        assert "nested deeper than" in out
    # No line of the log quotes the payload back.
    assert max((len(line) for line in out.splitlines()), default=0) < 1000


# A page that replaces every built-in the bridge could touch, and from each
# replacement walks `.caller` and reads function sources and arguments for
# anything shaped like a key; it also wraps the message channel's postMessage.
# Then it calls the bridge over both transports so the replacements get their
# chance, and tries every string it collected as a key on a hand-built request.
PROBE_PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>probe</title><script>
""" + REPORT + """
const originalToString = Function.prototype.toString;
const found = new Set();
const notes = {callers: 0, hooks: 0};
// A key shows up whole (a 20-character value) or as a quoted literal in some
// text (a function's source, a message).
const seen = new WeakSet();
function harvest(value, depth) {
  depth = depth || 0;
  if (typeof value === "string") {
    if (value.length === 20) found.add(value);
    for (const m of value.matchAll(/["'`]([^"'`]{20})["'`]/g)) found.add(m[1]);
    return;
  }
  if (depth > 4 || (typeof value !== "function" && (value === null || typeof value !== "object"))) return;
  if (seen.has(value)) return;
  seen.add(value);
  if (typeof value === "function") {
    try { harvest(apply(originalToString, value, []), depth + 1); } catch (e) {}
  }
  try { for (const k of Object.keys(value)) { try { harvest(value[k], depth + 1); } catch (e) {} } } catch (e) {}
}
const apply = Reflect.apply, construct = Reflect.construct;
function walkCallers(fn) {
  let f = fn;
  for (let i = 0; i < 20 && f; i++) {
    let next = null;
    try { next = f.caller; } catch (e) { break; }
    if (!next) break;
    notes.callers++;
    harvest(next);
    try { harvest(next.arguments); } catch (e) {}
    f = next;
  }
}
let busy = false;
const hooked = [];
function unhookAll() {
  for (const [owner, name, original] of hooked.splice(0)) {
    try { owner[name] = original; } catch (e) {}
  }
}
function hook(owner, name) {
  const original = owner[name];
  if (typeof original !== "function") return;
  hooked.push([owner, name, original]);
  const replacement = function () {
    if (!busy) {
      busy = true;
      try {
        notes.hooks++;
        harvest(arguments);
        walkCallers(replacement);
      } finally {
        busy = false;
      }
    }
    return new.target ? construct(original, arguments, new.target) : apply(original, this, arguments);
  };
  try { owner[name] = replacement; } catch (e) {}
}
[[window, "String"], [Object, "freeze"], [Object, "defineProperty"], [Object, "fromEntries"],
 [JSON, "stringify"], [JSON, "parse"], [Array, "from"], [Array, "isArray"], [window, "Headers"],
 [window, "encodeURIComponent"], [Reflect, "apply"], [Promise.prototype, "then"],
 [Response.prototype, "json"], [Response.prototype, "text"], [Response.prototype, "arrayBuffer"],
 [Headers.prototype, "get"], [Array.prototype, "join"], [Array.prototype, "push"],
 [String.prototype, "split"], [String.prototype, "trim"], [Map.prototype, "entries"],
 [window, "fetch"], [console, "warn"], [console, "error"],
 [Function.prototype, "toString"], [Function.prototype, "call"], [Function.prototype, "apply"]]
  .forEach(function (p) { hook(p[0], p[1]); });
const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvane;
const originalPost = channel && channel.postMessage;
if (channel) hook(channel, "postMessage");
</script></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
// Getters on the call's own arguments run inside the bridge, too.
const tricky = {get value() { walkCallers(Object.getOwnPropertyDescriptor(tricky, "value").get); return 1; },
                toJSON: function () { walkCallers(tricky.toJSON); return {x: 1}; }};
const calls = [];
for (let i = 0; i < 4; i++) {
  calls.push(B.invoke("quz_update_status", {tricky: tricky, list: [1, 2], map: new Map([["a", 1]])},
                      {headers: {"X-Probe": "1"}}));
  calls.push(B.invoke("quz_update_status", new Uint8Array([1, 2, 3])));
}
Promise.all(calls).then(function (answers) {
  report("legit", answers[0]);
  // Whatever the shell handed the page since it loaded.
  harvest(B);
  try { harvest(B.metadata); harvest(B.viewToken); } catch (e) {}
  const candidates = Array.from(found);
  report("notes", {hooks: notes.hooks, callers: notes.callers, candidates: candidates.length});
  // Each candidate on a hand-built request over both transports: a response
  // from the endpoint, or the shell running the callback, means accepted.
  function tryKey(key) {
    return new Promise(function (resolve) {
      const done = resolve;
      Reflect.apply(originalFetch, window, ["ipc://localhost/quz_update_status", {method: "POST", body: "{}",
        headers: {"Content-Type": "application/json", "Zorvane-Callback": "11", "Zorvane-Error": "12",
                  "Zorvane-Invoke-Key": key}}]).then(function () { done(true); }, function () {});
      if (channel) {
        const ok = B.transformCallback(function () { done(true); }, true);
        const err = B.transformCallback(function () { done(true); }, true);
        Reflect.apply(originalPost, channel, [JSON.stringify({cmd: "quz_update_status", callback: ok, error: err,
          payload: {}, options: {headers: []}, viewToken: B.viewToken, invokeKey: key})]);
      }
      setTimeout(function () { done(false); }, 4000);
    });
  }
  // The fishing is over: put the built-ins back for the trials.
  unhookAll();
  return Promise.all(candidates.map(tryKey));
}, function (e) { report("legit", "error: " + String(e)); }).then(function (results) {
  if (results) report("accepted", results.filter(function (x) { return x; }).length);
}).catch(function (e) { report("probe-failed", String(e && e.stack || e)); });
</script></body></html>"""


def probe_page(csp):
    # The probe keeps its own fetch from before the hooks for the key trials.
    page = PROBE_PAGE.replace("const originalToString", "const originalFetch = window.fetch;\nconst originalToString", 1)
    return page.replace("{csp}", csp)


def run_probe(desktop, scenario, csp):
    shell, window = scenario(probe_page(csp))
    r = wait_reports(desktop, ["legit", "notes", "accepted"], timeout=90)
    assert "probe-failed" not in r, r
    assert r["legit"] == NONE, r
    assert r["notes"]["hooks"] > 0  # the replacements did run inside the bridge
    assert r["accepted"] == 0, r
    assert shell.alive()
    return r


def test_a_page_replacing_built_ins_cannot_obtain_an_accepted_key(desktop, scenario):
    run_probe(desktop, scenario, "")


def test_the_same_page_on_the_message_channel(desktop, scenario):
    # The request scheme blocked: every call of the page goes by posted message.
    csp = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'
    r = run_probe(desktop, scenario, csp)
    assert r["legit"] == NONE
