#!/usr/bin/env python3
"""The HTTP fetch family seen from a page: a local page in the main window reads
a 64 MiB body through the five commands (fetch, fetch_send, fetch_read_body
until the end marker) and, side by side in the same run, with the page's own
fetch() of the same resource from the same server (reading the stream to its
end). Both keep nothing but a byte count.

Runs the test shell (build/zorvane-test-shell, which serves a local page in the
main window) in the fake internet, re-running itself inside
tests/e2e/fakenet/sandbox.sh when needed. Each round runs both reads back to
back, the order alternating between rounds; the medians of the rounds are
reported, with the ratio of the commands' throughput to fetch()'s (1.0 = as
fast as the engine's own network stack).

Then, in the same run, the engine's own ceiling for any answer carried by the
request scheme: build/bench/bridge_floor in its bulk mode (a bare WebKitGTK
program answering every request on its scheme with 4 MiB already in memory)
loads a page from the fake server that reads the same number of bytes from that
scheme, in 4 MiB answers as the commands get them, beside its own fetch() of the
same resource. WebKitGTK hands a scheme answer to the page in 8 KiB pieces, one
message each, whoever answers; the shell's large byte answers to a top frame go
beside the request instead: through its web-process module as a memory file, or,
without the module, as one evaluated script of Base64 text. So, last, the
engine's ceiling for that second form: bridge_floor in its bulk-script mode
answers each posted message by evaluating a script with 4 MiB of Base64 encoded
beforehand. (A copy of the test shell outside the build tree finds no module.)

By hand, as root, from the repository:
    bench/fetch_page.py build/zorvane-test-shell [--floor build/bench/bridge_floor]
                        [--rounds 9] [--mib 64]
Not part of the test suite: it measures, it does not assert.
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time
from urllib.parse import unquote

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
REPORT_HOST = "app.zorvane.com"
DATA_HOST = "app.quillnote.com"  # on the fetch family's allow-list for local pages

# One page for both programs: rounds of the program's own reader (`ours`) and
# the page's fetch() of the same resource, back to back, alternating order.
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>fetch bench</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
const URL_ = "https://{host}/big.bin";
const ROUNDS = {rounds};
function report(name, value) {{
  return fetch("https://{report}/report/{prefix}" + name + "/" + encodeURIComponent(JSON.stringify(value)),
               {{mode: "no-cors"}}).catch(function () {{}});
}}
async function native() {{
  const t0 = performance.now();
  const response = await fetch(URL_, {{cache: "no-store"}});
  const reader = response.body.getReader();
  let bytes = 0, reads = 0;
  for (;;) {{
    const r = await reader.read();
    if (r.done) break;
    bytes += r.value.byteLength;
    reads++;
  }}
  return {{ms: performance.now() - t0, bytes: bytes, reads: reads}};
}}
{ours}
async function run() {{
  await new Promise(function (r) {{ setTimeout(r, 1000); }});
  await ours();  // warm-up: connections, code paths
  await native();
  for (let i = 0; i < ROUNDS; i++) {{
    const first = i % 2 === 0 ? ours : native;
    const second = i % 2 === 0 ? native : ours;
    const a = await first(), b = await second();
    const c = i % 2 === 0 ? a : b, n = i % 2 === 0 ? b : a;
    await report("round", {{round: i, commands: c, native: n}});
  }}
  await report("done", {{}});
}}
run().catch(function (e) {{ report("failed", String(e)); }});
</script></body></html>"""

# The shell's page reads through the five commands until the end marker.
COMMANDS = """async function ours() {
  const t0 = performance.now();
  const rid = await B.invoke("plugin:http|fetch", {clientConfig: {method: "GET", url: URL_, headers: []}});
  const head = await B.invoke("plugin:http|fetch_send", {rid: rid});
  let bytes = 0, reads = 0, largest = 0;
  for (;;) {
    const chunk = await B.invoke("plugin:http|fetch_read_body", {rid: head.rid});
    reads++;
    const n = chunk.byteLength;
    if (n === 1 && new Uint8Array(chunk)[0] === 1) break;
    bytes += n - 1;
    largest = Math.max(largest, n - 1);
  }
  return {ms: performance.now() - t0, bytes: bytes, reads: reads, largest: largest};
}"""

# The floor's page (served by the fake server) reads as many bytes from the
# floor's request scheme, in answers of the size the commands hand out.
SCHEME = """async function ours() {
  const t0 = performance.now();
  let bytes = 0;
  for (let i = 0; i < %d; i++) {
    const answer = await fetch("ipc://localhost/bulk", {method: "POST", body: "{}"});
    bytes += (await answer.arrayBuffer()).byteLength;
  }
  return {ms: performance.now() - t0, bytes: bytes, reads: %d};
}"""

# The same through the floor's message channel, answered by a Base64 script.
BULK_SCRIPT = """async function ours() {
  const t0 = performance.now();
  let bytes = 0;
  for (let i = 0; i < %d; i++) bytes += (await window.__FLOOR_INVOKE__("bulk")).byteLength;
  return {ms: performance.now() - t0, bytes: bytes, reads: %d};
}"""

def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def collect(server, proc, prefix, wanted, loads):
    """The rounds `proc`'s page reports under `prefix` until it says it is done."""
    deadline = time.monotonic() + 60 + 30 * wanted
    rounds = []
    while time.monotonic() < deadline:
        if not proc.alive():
            print(f"the program ended: {proc.output()[-2000:]}")
            return rounds
        rounds, done = [], False
        for line in server.requests():
            parts = line.split(" ", 2)
            if len(parts) < 3 or parts[1] != REPORT_HOST or not parts[2].startswith("/report/" + prefix):
                continue
            name, _, value = parts[2][len("/report/" + prefix):].partition("/")
            if name == "failed":
                print(f"the page failed: {unquote(value)}")
                return []
            if name == "done":
                done = True
            if name == "round":
                rounds.append(json.loads(unquote(value)))
        if done:
            return rounds
        time.sleep(0.5)
        loads.append(load())
    print(f"timed out after {len(rounds)} rounds")
    return rounds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="build/zorvane-test-shell")
    parser.add_argument("--floor", default=os.path.join(REPO, "build", "bench", "bridge_floor"))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--mib", type=int, default=64)
    args = parser.parse_args()
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    if "ZV_FAKENET" not in os.environ:
        sys.exit(world.run_in_fakenet(
                 [sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.binary), "--floor", os.path.abspath(args.floor),
                  "--rounds", str(args.rounds), "--mib", str(args.mib)], "zv-bench-net-"))

    size = args.mib << 20
    base = tempfile.mkdtemp(prefix="zv-bench-", dir=os.environ["ZV_FAKENET"])
    site = world.fresh_site(os.path.join(base, "site"))
    os.makedirs(os.path.join(site, DATA_HOST), exist_ok=True)
    data = os.path.join(site, DATA_HOST, "big.bin")
    block = bytes(i % 251 for i in range(251 * 4096))
    with open(data, "wb") as f:
        left = size
        while left:
            part = block[:min(len(block), left)]
            f.write(part)
            left -= len(part)
    with open(data + ".headers", "w") as f:
        f.write("Access-Control-Allow-Origin: *\n")
    pages = os.path.join(base, "pages")
    os.makedirs(pages)
    with open(os.path.join(pages, "bench.html"), "w") as f:
        f.write(PAGE.format(host=DATA_HOST, report=REPORT_HOST, rounds=args.rounds, prefix="",
                            ours=COMMANDS))

    server = world.Server(site, os.path.join(base, "requests.log"))
    display = world.Display()
    home = world.Home(os.path.join(base, "home"))
    os.makedirs(home.app_config, exist_ok=True)
    with open(os.path.join(home.app_config, ".first-run-done"), "w") as f:
        f.write("1")
    shell = world.ShellProcess(args.binary, home.env(display.name), os.path.join(base, "shell.log"),
                               ["--main-url", "bench.html", "--local-dir", pages, "--no-updater"])
    loads = [load()]
    try:
        rounds = collect(server, shell, "", args.rounds, loads)
    finally:
        shell.kill()
    floors = {}
    if os.path.exists(args.floor):
        blocks = max(1, args.mib // 4)
        for mode, prefix, ours in (("bulk", "floor-", SCHEME), ("bulk-script", "script-", BULK_SCRIPT)):
            with open(os.path.join(site, REPORT_HOST, mode + ".html"), "w") as f:
                f.write(PAGE.format(host=DATA_HOST, report=REPORT_HOST, rounds=args.rounds, prefix=prefix,
                                    ours=ours % (blocks, blocks)))
            floor = world.ShellProcess(args.floor, home.env(display.name),
                                       os.path.join(base, mode + ".log"),
                                       [f"https://{REPORT_HOST}/{mode}.html", mode])
            try:
                floors[mode] = collect(server, floor, prefix, args.rounds, loads)
            finally:
                floor.kill()
    display.stop()
    server.stop()
    home.stop()

    mb = size / 1e6
    ours = summarize("the commands", "commands", rounds, size)
    if not ours:
        return 1
    print(f"load average {min(loads)}-{max(loads)} on {os.cpu_count()} cores")
    for mode, title, what in (("bulk", "the scheme floor", "scheme"), ("bulk-script", "the script floor", "script")):
        floor = summarize(title, what, floors[mode], size) if floors.get(mode) else None
        if floor:
            print(f"commands / {title[4:]}: {floor[0] / ours[0]:.2f} of its throughput; "
                  f"{title[4:]} reaches {floor[1] / floor[0]:.2f} of fetch() in its own run")
    return 0


def summarize(title, what, rounds, size):
    """Prints the rounds of one program; (median ms of `what`, median ms of fetch()) or None."""
    mb = size / 1e6
    print(f"{title}:")
    print(f"{'round':>5} {what + ' MB/s':>14} {'fetch() MB/s':>13} {'ratio':>6} {'reads':>6}")
    for r in sorted(rounds, key=lambda r: r["round"]):
        c, n = r["commands"], r["native"]
        if c["bytes"] != size or n["bytes"] != size:
            print(f"round {r['round']}: incomplete body ({c['bytes']} / {n['bytes']} bytes)")
            continue
        print(f"{r['round']:>5} {mb / c['ms'] * 1000:>14.0f} {mb / n['ms'] * 1000:>13.0f} "
              f"{n['ms'] / c['ms']:>6.2f} {c['reads']:>6}")
    complete = [r for r in rounds if r["commands"]["bytes"] == size and r["native"]["bytes"] == size]
    if not complete:
        return None
    c_ms = statistics.median(r["commands"]["ms"] for r in complete)
    n_ms = statistics.median(r["native"]["ms"] for r in complete)
    per_round = statistics.median(r["native"]["ms"] / r["commands"]["ms"] for r in complete)
    print(f"median of {len(complete)} rounds: {what} {mb / c_ms * 1000:.0f} MB/s, fetch() {mb / n_ms * 1000:.0f} MB/s, "
          f"throughput ratio {n_ms / c_ms:.2f} (median of per-round ratios {per_round:.2f})")
    return c_ms, n_ms

if __name__ == "__main__":
    sys.exit(main())
