#!/usr/bin/env python3
"""Page-bridge round trip against the bare engine's floor.

Runs, in the fake internet (re-running itself inside tests/e2e/fakenet/sandbox.sh
when needed), the shell and build/bench/bridge_floor (a bare WebKitGTK program
that answers the same calls natively with the least work) on the same hosted
page. The page makes CALLS sequential awaited `quz_update_status` calls per
round, times each round itself (performance.now) and reports it to the fake
server. Both transports are measured: the request scheme, and the message
channel (the same page under a content-security policy that blocks the scheme).
Launches of the shell and the floor alternate, transport by transport, so both
see the same machine; the result is the median over launches and its ratio to
the floor's.

By hand, as root, from the repository:
    bench/bridge_roundtrip.py build/zorvane [--floor build/bench/bridge_floor] [--repeats 5]
Not part of the test suite: it measures, it does not assert.
"""
import argparse
import os
import statistics
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
HOME_HOST = "app.zorvane.com"
CSP = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'

PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>bench</title></head><body><script>
const tag = {tag!r};
const B = window.__ZORVANE_INTERNALS__;
const invoke = B ? function (cmd, args) {{ return B.invoke(cmd, args); }} : window.__FLOOR_INVOKE__;
function report(what) {{ return fetch("/result/" + tag + "/" + what).catch(function () {{}}); }}
async function run() {{
  if (!invoke) return report("failed/no-bridge");
  // The first call also settles the transport (a blocked scheme falls back to messages).
  const first = await invoke("quz_update_status", {{n: 0}});
  if (!first || first.state !== "none")
    return report("failed/" + encodeURIComponent(JSON.stringify(first)));
  for (let i = 0; i < {warmup}; i++) await invoke("quz_update_status", {{n: i}});
  for (let r = 0; r < {rounds}; r++) {{
    const start = performance.now();
    for (let i = 0; i < {calls}; i++) await invoke("quz_update_status", {{n: i}});
    await report("round/" + r + "/" + (performance.now() - start).toFixed(3));
  }}
  await report("end");
}}
run().catch(function (e) {{ report("failed/" + encodeURIComponent(String(e))); }});
</script></body></html>"""


def launch(world, server, site, display, program, transport, args, tag):
    """One launch of `program` ("shell" or "floor"): the page's round times in ms."""
    with open(os.path.join(site, HOME_HOST, "index.html"), "w") as f:
        f.write(PAGE.format(csp=CSP if transport == "message" else "", tag=tag, warmup=args.warmup,
                            rounds=args.rounds, calls=args.calls))
    home = world.Home(tempfile.mkdtemp(prefix="zv-bench-home-"))
    os.makedirs(home.app_config, exist_ok=True)
    with open(os.path.join(home.app_config, ".first-run-done"), "w") as f:
        f.write("1")
    if program == "shell":
        argv = [args.binary]
    else:
        argv = [args.floor, f"https://{HOME_HOST}/", "scheme" if transport == "endpoint" else "message"]
    proc = world.ShellProcess(argv[0], home.env(display.name), os.path.join(home.base, "out.log"),
                              argv[1:])
    rounds = []
    deadline = time.monotonic() + args.timeout
    try:
        while time.monotonic() < deadline:
            marks = [line.split(" ", 2)[2] for line in server.requests() if f"/result/{tag}/" in line]
            for m in marks:
                step = m.split("/")[3:]
                if step[0] == "failed":
                    print(f"  {tag}: the page failed: {'/'.join(step[1:])}")
                    return []
            rounds = [float(m.split("/")[5]) for m in marks if m.split("/")[3] == "round"]
            if any(m.split("/")[3] == "end" for m in marks):
                return rounds
            if not proc.alive():
                print(f"  {tag}: ended early: {proc.output()[-2000:]}")
                return []
            time.sleep(0.1)
        print(f"  {tag}: timed out after {len(rounds)} rounds")
        return []
    finally:
        proc.kill()
        home.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the shell: build/zorvane (or the test shell)")
    parser.add_argument("--floor", default=os.path.join(REPO, "build", "bench", "bridge_floor"))
    parser.add_argument("--repeats", type=int, default=5, help="launches of each program per transport")
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds per launch")
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    parser.add_argument("--warmup", type=int, default=300, help="untimed calls before the first round")
    parser.add_argument("--transports", default="endpoint,message")
    parser.add_argument("--timeout", type=float, default=300)
    args = parser.parse_args()
    if "ZV_FAKENET" not in os.environ:
        work = tempfile.mkdtemp(prefix="zv-bench-net-")
        os.execv(os.path.join(FAKENET, "sandbox.sh"),
                 [os.path.join(FAKENET, "sandbox.sh"), work, sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.binary), "--floor", os.path.abspath(args.floor),
                  "--repeats", str(args.repeats), "--rounds", str(args.rounds), "--calls", str(args.calls),
                  "--warmup", str(args.warmup), "--transports", args.transports,
                  "--timeout", str(args.timeout)])
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    base = tempfile.mkdtemp(prefix="zv-bench-")
    site = world.fresh_site(os.path.join(base, "site"))
    server = world.Server(site, os.path.join(base, "requests.log"))
    display = world.Display()
    load_before = os.getloadavg()
    # Per transport and program: the median round of each launch.
    results = {}
    try:
        for rep in range(args.repeats):
            for transport in args.transports.split(","):
                # Alternate which program goes first, so neither always meets a warmer machine.
                order = ("shell", "floor") if rep % 2 == 0 else ("floor", "shell")
                for program in order:
                    tag = f"{transport}-{program}-{rep}"
                    rounds = launch(world, server, site, display, program, transport, args, tag)
                    if rounds:
                        results.setdefault((transport, program), []).append(statistics.median(rounds))
                        print(f"  {tag:22} " + "  ".join(f"{r:8.1f}" for r in rounds) + " ms", flush=True)
    finally:
        display.stop()
        server.stop()
    load_after = os.getloadavg()
    print(f"\n{args.calls} sequential quz_update_status calls from the hosted page, median of "
          f"{args.repeats} launches x {args.rounds} rounds; load average {load_before[0]:.2f} before, "
          f"{load_after[0]:.2f} after, {os.cpu_count()} cores")
    print(f"{'transport':12} {'shell ms':>10} {'floor ms':>10} {'ratio':>7}  per-launch ratios")
    for transport in args.transports.split(","):
        shell = results.get((transport, "shell"), [])
        floor = results.get((transport, "floor"), [])
        if not shell or not floor:
            print(f"{transport:12} incomplete")
            continue
        ms_shell, ms_floor = statistics.median(shell), statistics.median(floor)
        pairs = " ".join(f"{s / f:.2f}" for s, f in zip(shell, floor))
        print(f"{transport:12} {ms_shell:10.1f} {ms_floor:10.1f} {ms_shell / ms_floor:7.2f}  {pairs}")


if __name__ == "__main__":
    main()
