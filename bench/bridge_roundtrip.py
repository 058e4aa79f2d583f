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
                              [--before OLD_BINARY]
--before adds a second shell (e.g. one built from an earlier commit) to the
same interleaved launches, for a before/after table in one run.
--floor-variants adds, on the message channel, the floor answering with a
fresh script text per answer (a random callback id in it: the engine compiles
each), with a fresh text in the form the shell's answers take (one JSON literal
in a call, which the engine runs without compiling), with a fixed function body
called with the id and value as arguments, so what the answer's text costs
shows beside the floor's fixed script, and the floor running the shell's own
page scripts (as build/bench/page_scripts prints them) with the least native
work behind them, which tells the page's side of the bridge from the shell's.
Beside the CPU split, the page faults of the program and of its web process
per round (memory the engine touched anew, e.g. for compiled code).
Not part of the test suite: it measures, it does not assert.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
HOME_HOST = "app.zorvane.com"
PAUSE_MS = 500
# Floor programs answering the message channel in other ways (--floor-variants).
FLOOR_VARIANTS = {"varying": "message-varying", "one": "message-one", "args": "message-args",
                  "scripts": "message-scripts"}


def write_page_scripts(tool, path):
    """The shell's own page scripts and metadata handover, as build/bench/page_scripts
    prints them, for the floor's message-scripts mode."""
    with open(path, "w") as f:
        subprocess.run([tool], stdout=f, check=True)


CSP = '<meta http-equiv="Content-Security-Policy" content="connect-src \'self\'">'

PAGE = """<!doctype html><html><head><meta charset="utf-8">{csp}<title>bench</title></head><body><script>
const tag = {tag!r};
const B = window.__ZORVANE_INTERNALS__;
const invoke = B ? function (cmd, args) {{ return B.invoke(cmd, args); }} : window.__FLOOR_INVOKE__;
function pause(ms) {{ return new Promise(function (r) {{ setTimeout(r, ms); }}); }}
function report(what) {{ return fetch("/result/" + tag + "/" + what).catch(function () {{}}); }}
async function run() {{
  if (!invoke) return report("failed/no-bridge");
  // The first call also settles the transport (a blocked scheme falls back to messages).
  const first = await invoke("quz_update_status", {{n: 0}});
  if (!first || first.state !== "none")
    return report("failed/" + encodeURIComponent(JSON.stringify(first)));
  for (let i = 0; i < {warmup}; i++) await invoke("quz_update_status", {{n: i}});
  // Each mark is followed by an idle pause in which the driver reads the
  // processes' CPU time, so the difference between two reads is one round's.
  await report("ready");
  await pause({pause_ms});
  for (let r = 0; r < {rounds}; r++) {{
    const start = performance.now();
    for (let i = 0; i < {calls}; i++) await invoke("quz_update_status", {{n: i}});
    await report("round/" + r + "/" + (performance.now() - start).toFixed(3));
    await pause({pause_ms});
  }}
  await report("end");
}}
run().catch(function (e) {{ report("failed/" + encodeURIComponent(String(e))); }});
</script></body></html>"""


# Where a process of the tree counts: the program itself (the shell's or the
# floor's UI process), WebKit's web process (the page's scripts, the answers'
# compilation) or anything else (the network process).
PARTS = ("ui", "web", "other")


def tree_cpu_ms(root):
    """User and system CPU time of `root` and every process below it (WebKit's
    web and network processes), in ms, in total and by PARTS."""
    children = {}
    stats = {}
    faults = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        fields = tail.split()
        children.setdefault(int(fields[1]), []).append(int(entry))
        stats[int(entry)] = int(fields[11]) + int(fields[12])  # utime, stime
        faults[int(entry)] = int(fields[7])  # minflt: pages the process touched anew
        names[int(entry)] = head.split("(", 1)[-1]
    parts = dict.fromkeys(PARTS, 0)
    part_faults = dict.fromkeys(PARTS, 0)
    todo = [root]
    while todo:
        pid = todo.pop()
        part = "ui" if pid == root else "web" if names.get(pid, "").startswith("WebKitWebProc") else "other"
        parts[part] += stats.get(pid, 0)
        part_faults[part] += faults.get(pid, 0)
        todo.extend(children.get(pid, []))
    ms = {k: v * 1000 / os.sysconf("SC_CLK_TCK") for k, v in parts.items()}
    ms["total"] = sum(ms.values())
    ms.update({f"{k} faults": v for k, v in part_faults.items()})
    return ms


def launch(world, server, site, display, program, transport, args, tag):
    """One launch of `program` ("shell", "before" or "floor"): the page's round times in ms."""
    with open(os.path.join(site, HOME_HOST, "index.html"), "w") as f:
        f.write(PAGE.format(csp=CSP if transport == "message" else "", tag=tag, warmup=args.warmup,
                            rounds=args.rounds, calls=args.calls, pause_ms=PAUSE_MS))
    home = world.Home(tempfile.mkdtemp(prefix="zv-bench-home-"))
    os.makedirs(home.app_config, exist_ok=True)
    with open(os.path.join(home.app_config, ".first-run-done"), "w") as f:
        f.write("1")
    if program == "shell":
        argv = [args.binary]
    elif program == "before":
        argv = [args.before]
    elif program in FLOOR_VARIANTS:
        argv = [args.floor, f"https://{HOME_HOST}/", FLOOR_VARIANTS[program]]
        if program == "scripts":
            argv.append(args.page_scripts)
    else:
        argv = [args.floor, f"https://{HOME_HOST}/", "scheme" if transport == "endpoint" else "message"]
    if args.nice:
        # On a shared machine, a higher priority keeps other people's builds
        # from landing in the middle of a round (the same for every program).
        argv = ["nice", "-n", str(args.nice)] + argv
    proc = world.ShellProcess(argv[0], home.env(display.name), os.path.join(home.base, "out.log"),
                              argv[1:])
    rounds, cpu, seen = [], [], 0
    deadline = time.monotonic() + args.timeout
    try:
        while time.monotonic() < deadline:
            marks = [line.split(" ", 2)[2] for line in server.requests() if f"/result/{tag}/" in line]
            for m in marks:
                step = m.split("/")[3:]
                if step[0] == "failed":
                    print(f"  {tag}: the page failed: {'/'.join(step[1:])}")
                    return [], []
            # A new mark: the page is in its pause after it.
            timing = [m for m in marks if m.split("/")[3] in ("ready", "round")]
            if len(timing) > seen:
                seen = len(timing)
                cpu.append(tree_cpu_ms(proc.proc.pid))
            rounds = [float(m.split("/")[5]) for m in marks if m.split("/")[3] == "round"]
            if any(m.split("/")[3] == "end" for m in marks):
                return rounds, [{k: b[k] - a[k] for k in b} for a, b in zip(cpu, cpu[1:])]
            if not proc.alive():
                print(f"  {tag}: ended early: {proc.output()[-2000:]}")
                return [], []
            time.sleep(0.05)
        print(f"  {tag}: timed out after {len(rounds)} rounds")
        return [], []
    finally:
        proc.kill()
        home.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the shell: build/zorvane (or the test shell)")
    parser.add_argument("--floor", default=os.path.join(REPO, "build", "bench", "bridge_floor"))
    parser.add_argument("--before", help="a second shell binary measured in the same run")
    parser.add_argument("--repeats", type=int, default=5, help="launches of each program per transport")
    parser.add_argument("--rounds", type=int, default=3, help="timed rounds per launch")
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    parser.add_argument("--warmup", type=int, default=300, help="untimed calls before the first round")
    parser.add_argument("--transports", default="endpoint,message")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--nice", type=int, default=0, help="run the programs at this niceness (e.g. -5)")
    parser.add_argument("--floor-variants", action="store_true",
                        help="also run the floor's other ways of answering messages")
    args = parser.parse_args()
    if "ZV_FAKENET" not in os.environ:
        work = tempfile.mkdtemp(prefix="zv-bench-net-")
        os.execv(os.path.join(FAKENET, "sandbox.sh"),
                 [os.path.join(FAKENET, "sandbox.sh"), work, sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.binary), "--floor", os.path.abspath(args.floor),
                  "--repeats", str(args.repeats), "--rounds", str(args.rounds), "--calls", str(args.calls),
                  "--warmup", str(args.warmup), "--transports", args.transports,
                  "--timeout", str(args.timeout), "--nice", str(args.nice)]
                 + (["--before", os.path.abspath(args.before)] if args.before else [])
                 + (["--floor-variants"] if args.floor_variants else []))
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    base = tempfile.mkdtemp(prefix="zv-bench-")
    args.page_scripts = os.path.join(base, "page-scripts.js")
    write_page_scripts(os.path.join(os.path.dirname(args.floor), "page_scripts"), args.page_scripts)
    site = world.fresh_site(os.path.join(base, "site"))
    server = world.Server(site, os.path.join(base, "requests.log"))
    display = world.Display()
    load_before = os.getloadavg()
    # Per transport and program: the median round of each launch.
    results = {}
    cpu_results = {}  # the same for the CPU time of the whole process tree
    try:
        for rep in range(args.repeats):
            for transport in args.transports.split(","):
                # Alternate which program goes first, so neither always meets a warmer machine.
                programs = ["shell", "floor"] + (["before"] if args.before else [])
                if args.floor_variants and transport == "message":
                    programs += list(FLOOR_VARIANTS)
                order = programs if rep % 2 == 0 else programs[::-1]
                for program in order:
                    tag = f"{transport}-{program}-{rep}"
                    rounds, cpu = launch(world, server, site, display, program, transport, args, tag)
                    if rounds:
                        results.setdefault((transport, program), []).append(statistics.median(rounds))
                        if len(cpu) == len(rounds):
                            cpu_results.setdefault((transport, program), []).append(
                                {k: statistics.median(c[k] for c in cpu) for k in cpu[0]})
                        print(f"  {tag:22} " + "  ".join(f"{r:8.1f}" for r in rounds) + " ms;  CPU "
                              + "  ".join(f"{c['total']:6.0f}" for c in cpu) + " ms", flush=True)
    finally:
        display.stop()
        server.stop()
    load_after = os.getloadavg()
    print(f"\n{args.calls} sequential quz_update_status calls from the hosted page, median of "
          f"{args.repeats} launches x {args.rounds} rounds; load average {load_before[0]:.2f} before, "
          f"{load_after[0]:.2f} after, {os.cpu_count()} cores, programs at niceness {args.nice}")
    print("(ms: wall time in the page; CPU: user+system time of the program's whole process tree,")
    print(" then split: the program itself, WebKit's web process, the rest;")
    print(" pf: page faults per round of the program and of its web process)")
    print(f"{'transport':12} {'program':8} {'ms':>9} {'ratio':>7} {'best':>7} {'CPU ms':>8} {'ratio':>7} "
          f"{'ui':>6} {'web':>6} {'other':>6} {'ui pf':>6} {'web pf':>6}  per-launch ratios")

    def cpu_of(transport, program):
        """Medians over launches of the CPU totals and parts, or None."""
        launches = cpu_results.get((transport, program), [])
        return {k: statistics.median(c[k] for c in launches) for k in launches[0]} if launches else None

    def parts(cpu):
        keys = list(PARTS) + ["ui faults", "web faults"]
        return " ".join(f"{cpu[k]:6.0f}" for k in keys) if cpu else " ".join(f"{'-':>6}" for _ in keys)

    for transport in args.transports.split(","):
        floor = results.get((transport, "floor"), [])
        compared = ["shell"] + (["before"] if args.before else [])
        if args.floor_variants and transport == "message":
            compared += list(FLOOR_VARIANTS)
        cpu_floor = cpu_of(transport, "floor")
        for program in compared:
            shell = results.get((transport, program), [])
            if not shell or not floor:
                print(f"{transport:12} {program:8} incomplete")
                continue
            ms_shell, ms_floor = statistics.median(shell), statistics.median(floor)
            pairs = " ".join(f"{s / f:.2f}" for s, f in zip(shell, floor))
            # The quickest launches, least disturbed by whatever else the machine ran.
            best = min(shell) / min(floor)
            cpu_shell = cpu_of(transport, program)
            cpu = (f"{cpu_shell['total']:8.0f} {cpu_shell['total'] / cpu_floor['total']:7.2f}"
                   if cpu_shell and cpu_floor else f"{'-':>8} {'-':>7}")
            print(f"{transport:12} {program:8} {ms_shell:9.1f} {ms_shell / ms_floor:7.2f} {best:7.2f} {cpu} "
                  f"{parts(cpu_shell)}  {pairs}")
        if floor:
            print(f"{transport:12} {'floor':8} {statistics.median(floor):9.1f} {'':7} {'':7} "
                  f"{cpu_floor['total'] if cpu_floor else 0:8.0f} {'':7} {parts(cpu_floor)}")

if __name__ == "__main__":
    main()
