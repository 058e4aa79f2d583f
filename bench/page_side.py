#!/usr/bin/env python3
"""The page's side of a bridge call alone, in JavaScriptCore's own shell.

Runs the shell's page scripts (as build/bench/page_scripts prints them) in
`jsc` with the web view stubbed out, the carrier after them (in jsc there is
one script world, so the carrier shares the page's; the work per call is the
same): posting a message records its text, and
the driver answers each call at once through the shell's answer call, as the
shell would. What remains is the page's own work per call: invoke, its
callbacks, the message's text and the answer's way back to the promise. The
floor is the least a page can do for the same call: bridge_floor's message
invoke (one promise, one posted text, answers in order), read from its source
and answered through its one-literal answer call.

Calls are made in rounds of 2,000, as bench/bridge_roundtrip.py makes them, so
the engine's first tiers are measured, not only its optimised code. Each
program runs in a fresh jsc process; launches alternate, and the result is the
median over launches of the mean of rounds 2-6, in microseconds per call.

    bench/page_side.py [--scripts build/bench/page_scripts] [--before FILE] [--launches 7]

--before takes a file of page scripts (an earlier build's `page_scripts` output,
followed by its `page_scripts carrier` output) to measure in the same run. Needs `jsc` (Debian: libjavascriptcoregtk-4.0-bin,
the same engine as the shell's). Not part of the test suite.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))

# What the page scripts need of a browser, no more: the transport's first
# call finds the request scheme refused and goes on by message, as under a
# content-security policy.
PRELUDE = r"""
var window = globalThis;
window.top = window;
window.addEventListener = function () {};
// The events the page's side hands calls and answers over by, as the DOM
// has them: listeners by type, run at once by dispatchEvent.
class EventTarget {
  constructor() { this.listeners = new Map(); }
  addEventListener(type, listener) {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, set = new Set());
    set.add(listener);
  }
  removeEventListener(type, listener) {
    const set = this.listeners.get(type);
    if (set) set.delete(listener);
  }
  dispatchEvent(event) {
    const set = this.listeners.get(event.type);
    if (set) for (const listener of set) listener.call(this, event);
    return true;
  }
}
class Event { constructor(type) { this.type = type; } }
class CustomEvent extends Event {
  #detail;
  constructor(type, init) { super(type); this.#detail = init ? init.detail : null; }
  get detail() { return this.#detail; }
}
window.EventTarget = EventTarget;
window.Event = Event;
window.CustomEvent = CustomEvent;
var document = new EventTarget();
class Headers { constructor() {} get() { return null; } [Symbol.iterator]() { return [][Symbol.iterator](); } }
class Response { get headers() { return new Headers(); } json() {} text() {} arrayBuffer() {} }
window.Headers = Headers;
window.Response = Response;
window.crypto = { getRandomValues: function (a) {
  for (let i = 0; i < a.length; i++) a[i] = (Math.random() * 4294967296) >>> 0;
  return a;
} };
window.fetch = function () { return Promise.reject(new TypeError("refused")); };
window.console = { log: function () {}, warn: function () {}, error: function () {} };
var posted = null;
window.webkit = { messageHandlers: { floor: { postMessage: function (text) { posted = text; } } } };
function answerPosted() {
  const text = posted;
  posted = null;
  const id = parseInt(text.slice(text.indexOf('"callback":') + 11), 10);
  const answer = {"id": id, "value": {"state": "none", "version": null}};
  if (window.__FLOOR_ANSWER_ONE__) window.__FLOOR_ANSWER_ONE__(answer);
  else window.__ZORVANE_INTERNALS__.answer(answer);
}
"""


def floor_invoke():
    """bridge_floor's message invoke, read from its source (one copy of it)."""
    with open(os.path.join(REPO, "bench", "floor", "bridge_floor.cpp")) as f:
        text = f.read()
    head = 'constexpr char kMessageInvoke[] = R"JS('
    start = text.index(head) + len(head)
    return text[start:text.index(')JS";', start)]


DRIVER = r"""
const B = window.__ZORVANE_INTERNALS__;
const invoke = window.__FLOOR_INVOKE__ || function (c, a) { return B.invoke(c, a); };
async function run() {
  const first = invoke("quz_update_status", {n: 0});
  for (let i = 0; i < 4 && !posted; i++) await null;
  if (!posted) throw new Error("the first call posted nothing");
  answerPosted();
  await first;
  const times = [];
  for (let round = 0; round < 6; round++) {
    const start = preciseTime();
    for (let i = 0; i < ROUND_CALLS; i++) {
      const answered = invoke("quz_update_status", {n: i});
      answerPosted();
      await answered;
    }
    times.push((preciseTime() - start) * 1e6 / ROUND_CALLS);
  }
  print("us/call " + times.slice(1).join(" "));
}
run().catch(function (e) { print("failed " + e); });
"""


def one_launch(jsc, files):
    out = subprocess.run([jsc] + files, capture_output=True, text=True, timeout=120).stdout
    for line in out.splitlines():
        if line.startswith("us/call "):
            return statistics.mean(float(x) for x in line.split()[1:])
        if line.startswith("failed "):
            sys.exit(f"page_side: {line}")
    sys.exit(f"page_side: jsc printed no result: {out[-500:]}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scripts", default=os.path.join(REPO, "build", "bench", "page_scripts"),
                        help="the tool that prints the shell's page scripts")
    parser.add_argument("--before", help="a file of page scripts to measure beside them")
    parser.add_argument("--launches", type=int, default=7)
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    args = parser.parse_args()
    jsc = shutil.which("jsc")
    if not jsc:
        sys.exit("page_side: needs jsc (Debian: apt-get install libjavascriptcoregtk-4.0-bin)")
    work = tempfile.mkdtemp(prefix="zv-page-side-")
    try:
        def write(name, text):
            path = os.path.join(work, name)
            with open(path, "w") as f:
                f.write(text)
            return path

        prelude = write("prelude.js", PRELUDE + f"var ROUND_CALLS = {args.calls};\n")
        driver = write("driver.js", DRIVER)
        def page_scripts(*arguments):
            return subprocess.run([args.scripts, *arguments], capture_output=True, text=True,
                                  check=True).stdout

        shell = write("shell.js", page_scripts())
        carrier = write("carrier.js", page_scripts("carrier"))
        programs = {"shell": [prelude, shell, carrier, driver],
                    "floor": [prelude, write("floor.js", floor_invoke()), driver]}
        if args.before:
            programs["before"] = [prelude, os.path.abspath(args.before), driver]
        results = {name: [] for name in programs}
        for launch in range(args.launches):
            order = list(programs) if launch % 2 == 0 else list(programs)[::-1]
            for name in order:
                results[name].append(one_launch(jsc, programs[name]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    floor = statistics.median(results["floor"])
    print(f"the page's side of a message-channel call in jsc, {args.calls} calls per round, "
          f"median of {args.launches} launches (mean of rounds 2-6 each)")
    print(f"{'program':8} {'us/call':>8} {'ratio':>6}  launches")
    for name, values in results.items():
        median = statistics.median(values)
        print(f"{name:8} {median:8.2f} {median / floor:6.2f}  " + " ".join(f"{v:.2f}" for v in values))


if __name__ == "__main__":
    main()
