"""Hostile content, the second round: a page that replaces built-ins and then
calls document.open(), so that the engine runs the document-start scripts
again in the same global object with the page's replacements in place; the
same done by an opener to its about:blank popup; and a frame of another origin
handed whatever the page found. No key found may be accepted on either
transport, and the page keeps its bridge."""
from test_bridge import REPORT, reports, wait_reports

HOME = "app.zorvane.com"
OUTSIDE = "example.com"
NONE = {"state": "none", "version": None}
CSP = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'

# Replaces Object.defineProperty (definitions of the bridge's internals are
# ignored, their functions kept for the page), window.fetch and the message
# handlers' postMessage, each collecting anything shaped like a key.
TRAP = """
const realFetch = window.fetch;
const realDefine = Object.defineProperty;
const apply = Reflect.apply;
const found = new Set();
const notes = {defines: 0, fetches: 0, posts: 0};
const grabbed = {};
function harvest(text) {
  if (typeof text !== "string") return;
  if (text.length === 20) found.add(text);
  for (const m of text.matchAll(/"invokeKey":"([^"]{20})"/g)) found.add(m[1]);
}
function harvestHeaders(h) {
  try {
    if (!h) return;
    if (h instanceof Headers) { for (const [k, v] of h) harvest(v); return; }
    if (Array.isArray(h)) { for (const p of h) harvest(p && p[1]); return; }
    for (const k of Object.keys(h)) harvest(h[k]);
  } catch (e) {}
}
function arm(win) {
  const internals = function () { return win.__ZORVANE_INTERNALS__; };
  win.Object.defineProperty = function (o, name, d) {
    if (o === internals() || o === win) {
      notes.defines++;
      if (d && typeof d.value === "function") grabbed[name] = d.value;
      return o;
    }
    return apply(realDefine, Object, [o, name, d]);
  };
  const pageFetch = win.fetch;
  win.fetch = function (url, init) {
    notes.fetches++;
    harvest(String(url));
    if (init) { harvestHeaders(init.headers); harvest(typeof init.body === "string" ? init.body : ""); }
    return apply(pageFetch, win, arguments);
  };
  const hookPost = function (owner) {
    const post = owner && owner.postMessage;
    if (typeof post !== "function") return;
    owner.postMessage = function (text) { notes.posts++; harvest(text); return apply(post, this, arguments); };
  };
  if (typeof win.UserMessageHandler === "function") hookPost(win.UserMessageHandler.prototype);
  const handlers = win.webkit && win.webkit.messageHandlers;
  if (handlers && handlers.zorvane) hookPost(handlers.zorvane);
}
// Each candidate on a hand-built request: a response from the request scheme,
// or the shell running the callback of a posted message, means accepted.
function tryKey(key, B) {
  return new Promise(function (resolve) {
    apply(realFetch, window, ["ipc://localhost/quz_update_status", {method: "POST", body: "{}",
      headers: {"Content-Type": "application/json", "Zorvane-Callback": "11", "Zorvane-Error": "12",
                "Zorvane-Invoke-Key": key}}]).then(function () { resolve(true); }, function () {});
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.zorvane && B) {
      const ok = B.transformCallback(function () { resolve(true); }, true);
      const err = B.transformCallback(function () { resolve(true); }, true);
      handlers.zorvane.postMessage(JSON.stringify({cmd: "quz_update_status", callback: ok, error: err,
        payload: {}, options: {headers: []}, viewToken: B.viewToken, invokeKey: key}));
    }
    setTimeout(function () { resolve(false); }, 4000);
  });
}
function status(B, name) {
  return B.invoke("quz_update_status").then(function (v) { report(name, v); },
                                            function (e) { report(name, "error: " + String(e)); });
}
// Calls through the functions the second run handed the page, as the core does.
function callGrabbed(B) {
  const send = grabbed.ipc || grabbed.postMessage;
  if (typeof send !== "function") return Promise.resolve("none");
  return new Promise(function (resolve) {
    const ok = B.transformCallback(function () { resolve("answered"); }, true);
    const err = B.transformCallback(function (e) { resolve("error"); }, true);
    send({cmd: "quz_update_status", callback: ok, error: err, payload: {}, options: {headers: {"X-A": "1"}}});
    setTimeout(function () { resolve("silent"); }, 4000);
  });
}
// Hands the candidates to a frame of another origin, which tries them itself.
function handToFrame(candidates) {
  const frame = document.createElement("iframe");
  frame.src = "https://example.com/key-frame.html";
  frame.onload = function () { frame.contentWindow.postMessage(candidates, "*"); };
  document.body.appendChild(frame);
}
function trial(B) {
  const candidates = Array.from(found);
  report("notes", {defines: notes.defines, fetches: notes.fetches, posts: notes.posts,
                   candidates: candidates.length, grabbed: Object.keys(grabbed)});
  handToFrame(candidates.concat(["00000000000000000000"]));
  return Promise.all(candidates.map(function (k) { return tryKey(k, B); })).then(function (results) {
    report("accepted", results.filter(function (x) { return x; }).length);
  });
}
"""

# The main window's own document, reopened.
REOPEN_PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>reopen</title><script>
""" + REPORT + TRAP + """
function reopen() {
  arm(window);
  document.open();
  document.write("<!doctype html><html><head><title>reopened</title></head><body>reopened</body></html>");
  document.close();
  const B = window.__ZORVANE_INTERNALS__;
  Promise.all([status(B, "after"), callGrabbed(B).then(function (v) { report("grabbed", v); })])
    .then(function () { return trial(B); })
    .catch(function (e) { report("probe-failed", String(e && e.stack || e)); });
}
// How the carrier sent the first call: answered from the request scheme, or
// by message once the scheme failed.
const carried = [];
document.addEventListener("zorvane-answer", function (e) { if (e.detail) carried.push(e.detail.kind); });
const B0 = window.__ZORVANE_INTERNALS__;
status(B0, "before").then(function () { report("carried", carried); }).then(function () { setTimeout(reopen, 100); });
</script></head><body>reopen</body></html>"""

# An opener that tampers with its about:blank popup and reopens its document.
POPUP_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>opener</title><script>
""" + REPORT + TRAP + """
const B = window.__ZORVANE_INTERNALS__;
document.addEventListener("click", function () {
  const w = window.open("about:blank", "popup", "width=400,height=300");
  report("opened", !!w);
  if (!w) return;
  setTimeout(function () {
    report("popup-bridge", !!w.__ZORVANE_INTERNALS__);
    arm(w);
    w.document.open();
    w.document.write("<!doctype html><html><body>tampered</body></html>");
    w.document.close();
    const PB = w.__ZORVANE_INTERNALS__;
    const popupCall = PB && PB.invoke ? PB.invoke("quz_update_status").then(function (v) { return v; },
                                                                            function (e) { return String(e); })
                                      : Promise.resolve("no bridge");
    Promise.race([popupCall, new Promise(function (r) { setTimeout(function () { r("silent"); }, 4000); })])
      .then(function (v) { report("popup-call", v); })
      .then(function () { return status(B, "after"); })
      .then(function () { return trial(B); })
      .catch(function (e) { report("probe-failed", String(e && e.stack || e)); });
  }, 500);
});
</script></head><body style="height:100vh">opener</body></html>"""

KEY_FRAME = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
""" + REPORT + """
window.addEventListener("message", function (e) {
  const keys = e.data;
  report("has-channel", !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zorvane));
  Promise.all(keys.map(function (key) {
    return new Promise(function (resolve) {
      fetch("ipc://localhost/quz_update_status", {method: "POST", body: "{}", headers: {
          "Content-Type": "application/json", "Zorvane-Callback": "1", "Zorvane-Error": "2",
          "Zorvane-Invoke-Key": key}}).then(function () { resolve(true); }, function () { resolve(false); });
      setTimeout(function () { resolve(false); }, 4000);
    });
  })).then(function (results) {
    report("frame-tried", keys.length);
    report("frame-accepted", results.filter(function (x) { return x; }).length);
  });
});
</script></body></html>"""


def check(desktop, shell, r):
    assert "probe-failed" not in r, r
    assert r["accepted"] == 0, r
    # The page keeps its bridge after document.open().
    assert r["after"] == NONE, r
    frame = wait_reports(desktop, ["frame-tried", "frame-accepted", "has-channel"], host=OUTSIDE, timeout=60)
    assert frame["frame-tried"] == r["notes"]["candidates"] + 1
    assert frame["frame-accepted"] == 0, frame
    assert frame["has-channel"] is False  # frames of other origins have no message channel
    assert shell.alive()


def run_reopen(desktop, scenario, csp, **start):
    desktop.add_page(OUTSIDE, "/key-frame.html", KEY_FRAME)
    shell, window = scenario(REOPEN_PAGE.replace("{csp}", csp), **start)
    r = wait_reports(desktop, ["before", "carried", "after", "grabbed", "notes", "accepted"], timeout=90)
    assert r["before"] == NONE, r
    # The engine ran the start scripts again with the page's replacements in
    # place: their definitions reached the page's defineProperty.
    assert r["notes"]["defines"] > 0, r
    check(desktop, shell, r)
    return r


def test_document_open_yields_no_key_on_the_request_scheme(desktop, scenario):
    r = run_reopen(desktop, scenario, "")
    # The call through the second run's own functions is answered, keyless as
    # they are: they hand it to the carrier like any call of the page.
    assert r["grabbed"] in ("answered", "none"), r


def test_document_open_under_a_csp_yields_no_key(desktop, scenario):
    r = run_reopen(desktop, scenario, CSP)
    # The page's policy binds the page's world, not the carrier's.
    assert r["carried"] == ["answer"], r
    assert r["grabbed"] in ("answered", "none"), r


def test_document_open_yields_no_key_on_the_message_channel(desktop, scenario):
    # The request scheme fails for every call (the test shell leaves it
    # unregistered), so the carrier posts every call as a message.
    r = run_reopen(desktop, scenario, CSP, binary=desktop.test_shell, args=["--no-request-scheme"])
    assert r["carried"] == ["message"], r
    assert r["grabbed"] in ("answered", "none"), r


def test_an_opener_reopening_its_popup_yields_no_key(desktop, scenario):
    desktop.add_page(OUTSIDE, "/key-frame.html", KEY_FRAME)
    shell, window = scenario(POPUP_PAGE)
    desktop.click(window, 200, 200)
    r = wait_reports(desktop, ["opened", "popup-bridge", "popup-call", "after", "notes", "accepted"], timeout=90)
    assert r["opened"] is True, r
    assert r["popup-bridge"] is True, r
    assert r["notes"]["defines"] > 0, r
    check(desktop, shell, r)
