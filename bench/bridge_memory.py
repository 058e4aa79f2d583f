#!/usr/bin/env python3
"""Memory of the shell's process tree while a page hammers the page bridge.

Runs the production binary in the fake internet (re-running itself inside
tests/e2e/fakenet/sandbox.sh when needed) on a hosted page that makes, in
turn, CALLS answered calls over the request scheme, CALLS answered calls over
the message channel (a page whose content-security policy blocks the scheme),
and POSTS posts of 1 MiB with a wrong invoke key. After every batch the page
pauses and this script samples the private memory (USS) of the shell and
every process below it (WebKit's web and network processes). A sound
bridge stays flat within noise in every phase: compare each phase's last
sample with its first.

By hand, as root, from the repository:
    bench/bridge_memory.py build/zorvane [--calls 20000] [--posts 400]
Not part of the test suite: it takes minutes and measures, it does not assert.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

from proc_stats import name_of, private_kib, tree

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
HOME_HOST = "app.zorvane.com"

PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>bench</title></head><body><script>
const B = window.__ZORVANE_INTERNALS__;
const phase = {phase!r};
const total = {count}, batch = {batch}, inflight = 64;
function mark(n) {{ return fetch("/mark/" + phase + "/" + n).catch(function () {{}}); }}
function pause(ms) {{ return new Promise(function (r) {{ setTimeout(r, ms); }}); }}
function calls(n) {{
  let next = 0, done = 0;
  return new Promise(function (resolve, reject) {{
    function one() {{
      if (next >= n) return;
      next++;
      B.invoke("quz_update_status", {{n: next}}).then(function () {{
        done++;
        if (done === n) resolve(); else one();
      }}, reject);
    }}
    for (let i = 0; i < Math.min(inflight, n); i++) one();
  }});
}}
function posts(n) {{
  // Never answered: the shell holds a few and lets the oldest go.
  for (let i = 0; i < n; i++) {{
    fetch("ipc://localhost/quz_update_status", {{method: "POST", body: new Uint8Array(1 << 20),
      headers: {{"Content-Type": "application/octet-stream", "Zorvane-Callback": "1", "Zorvane-Error": "2",
                "Zorvane-Invoke-Key": "00000000000000000000"}}}}).catch(function () {{}});
  }}
  return pause(1500);
}}
async function run() {{
  await pause(500);
  await mark(0);
  await pause({settle});
  for (let n = 0; n < total; n += batch) {{
    if (phase === "wrong-key") await posts(batch); else await calls(batch);
    await mark(n + batch);
    await pause({settle});
  }}
  await mark("end");
}}
run().catch(function (e) {{ fetch("/mark/" + phase + "/failed/" + encodeURIComponent(String(e))); }});
</script></body></html>"""


def sample(root):
    by_name = {}
    for pid in tree(root):
        kib = private_kib(pid)
        if kib:
            name = name_of(pid)
            by_name[name] = by_name.get(name, 0) + kib
    return by_name


def run_phase(world, binary, site, display, phase, count, batch, settle_ms):
    csp = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">' \
        if phase == "message" else ""
    with open(os.path.join(site, HOME_HOST, "index.html"), "w") as f:
        f.write(PAGE.format(csp=csp, phase=phase, count=count, batch=batch, settle=settle_ms))
    home = world.Home(tempfile.mkdtemp(prefix="zv-bench-home-", dir=os.environ["ZV_FAKENET"]))
    os.makedirs(home.app_config, exist_ok=True)
    with open(os.path.join(home.app_config, ".first-run-done"), "w") as f:
        f.write("1")
    shell = world.ShellProcess(binary, home.env(display.name), os.path.join(home.base, "shell.log"))
    rows = []
    seen = set()
    deadline = time.monotonic() + 1800
    try:
        while time.monotonic() < deadline:
            if not shell.alive():
                print(f"  the shell ended: {shell.output()[-2000:]}")
                break
            marks = [line.split(" ", 2)[2] for line in server.requests() if f"/mark/{phase}/" in line]
            new = [m for m in marks if m not in seen]
            for m in new:
                seen.add(m)
                step = m.split("/")[3]
                if step == "failed":
                    print(f"  the page failed: {m}")
                    return rows
                if step == "end":
                    return rows
                # Three samples inside the page's pause; the smallest is the
                # one least inflated by garbage the page's engine has yet to collect.
                samples = []
                for _ in range(3):
                    time.sleep(settle_ms / 4000)
                    samples.append(sample(shell.proc.pid))
                s = min(samples, key=lambda x: sum(x.values()))
                rows.append((int(step), sum(s.values()), s))
                detail = ", ".join(f"{k} {v / 1024:.1f}" for k, v in sorted(s.items()))
                print(f"  {phase:10} {step:>6}: {sum(s.values()) / 1024:8.1f} MiB  ({detail})", flush=True)
            time.sleep(0.1)
    finally:
        lines = shell.output().splitlines()
        print(f"  shell log: {len(lines)} lines, longest {max((len(x) for x in lines), default=0)} chars")
        shell.kill()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("--calls", type=int, default=20000)
    parser.add_argument("--posts", type=int, default=400)
    parser.add_argument("--settle-ms", type=int, default=3000)
    parser.add_argument("--phases", default="endpoint,message,wrong-key",
                        help="which of endpoint, message, wrong-key to run (comma-separated)")
    args = parser.parse_args()
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    if "ZV_FAKENET" not in os.environ:
        sys.exit(world.run_in_fakenet(
                 [sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.binary), "--calls", str(args.calls), "--posts", str(args.posts),
                  "--settle-ms", str(args.settle_ms), "--phases", args.phases], "zv-bench-net-"))
    global server
    base = tempfile.mkdtemp(prefix="zv-bench-", dir=os.environ["ZV_FAKENET"])
    site = world.fresh_site(os.path.join(base, "site"))
    server = world.Server(site, os.path.join(base, "requests.log"))
    display = world.Display()
    results = {}
    try:
        for phase, count, batch in (("endpoint", args.calls, args.calls // 10),
                                    ("message", args.calls, args.calls // 10),
                                    ("wrong-key", args.posts, max(args.posts // 8, 1))):
            if phase not in args.phases.split(","):
                continue
            print(f"{phase}: {count} {'posts of 1 MiB with a wrong key' if phase == 'wrong-key' else 'answered calls'}")
            results[phase] = run_phase(world, args.binary, site, display, phase, count, batch, args.settle_ms)
    finally:
        display.stop()
        server.stop()
    print("\nsummary (private memory of the whole process tree)")
    for phase, rows in results.items():
        if len(rows) < 8:
            print(f"  {phase}: not enough samples")
            continue
        # The first two batches warm the engine up (JIT, caches, the allocator's
        # arenas); compare the next three samples with the last three.
        early, late = rows[2:5], rows[-3:]

        def mean(rs, name=None):
            return sum((r[2].get(name, 0) if name else r[1]) for r in rs) / len(rs) / 1024

        names = sorted(rows[-1][2])
        parts = ", ".join(f"{n} {mean(late, n) - mean(early, n):+.1f}" for n in names)
        print(f"  {phase:10} idle {rows[0][1] / 1024:.1f} MiB; after batches 2-4 {mean(early):.1f} MiB, "
              f"last 3 (to {rows[-1][0]}) {mean(late):.1f} MiB: {mean(late) - mean(early):+.1f} MiB "
              f"({parts}); range after warm-up {min(r[1] for r in rows[2:]) / 1024:.1f}"
              f"-{max(r[1] for r in rows[2:]) / 1024:.1f} MiB")

if __name__ == "__main__":
    main()
