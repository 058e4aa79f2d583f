#!/usr/bin/env python3
"""Page-bridge round trip against the bare engine's floor.

Runs, in the fake internet (re-running itself inside tests/e2e/fakenet/sandbox.sh
when needed), the shell and build/bench/bridge_floor (a bare WebKitGTK program
that answers the same calls natively with the least work) on the same hosted
page. The page makes CALLS sequential awaited `quz_update_status` calls per
round, times each round itself (performance.now) and reports it to the fake
server. Both transports are measured: the request scheme (the shell itself),
and the message channel (the test shell beside it, zorvane-test-shell, with
--no-request-scheme: the scheme left unregistered, every call fails there and
goes by message; a page's content-security policy no longer moves the calls,
since it does not bind the bridge's carrier). The page counts the carrier's
answers over the untimed calls before the first round and after the last, and
the bench prints the transport that carried each program's calls; a shell
whose calls took another transport than its row's stops that launch, its
rounds not counted.

The programs run side by side and take turns: all of them are started and
warmed up, then each runs one round while the others wait (their pages ask
the fake server for their turn every few tenths of a second), the order
alternating from round to round. A round of the shell thus always has a round
of the floor beside it in time, and the ratio is the median over these pairs;
the machine's neighbours come and go within seconds, which separate launches
did not cancel out. A launch's rounds share its luck (where its processes and
memory landed), so the interval printed beside the ratio draws whole launches:
more launches narrow it, more rounds per launch much less.

By hand, as root, from the repository:
    bench/bridge_roundtrip.py build/zorvane [--floor build/bench/bridge_floor] [--repeats 8]
                              [--before OLD_BINARY]
--before adds a second shell (e.g. one built from an earlier commit) to the
same interleaved launches, for a before/after table in one run (its test
shell beside it too, or --before-test-shell).
--pause SECONDS times calls as a user makes them: each after the page has been
idle that long (e.g. --pause 6 --calls 5 --rounds 1 --warmup 20), the idling not
counted. An engine that preflights the request scheme's calls keeps the answer
as long as its Access-Control-Max-Age allows, five seconds when it names none,
and a call after that waits for a new preflight first (WebKitGTK sends none to
a registered scheme: a pause shows what waking costs).
--floor-variants adds, on the request scheme, the floor running the shell's
own page scripts and carrier (as build/bench/page_scripts prints them, the
carrier in a script world of its own with the message handler, as the shell
installs them) over its least native answer, and on the message channel the
floor answering with a
fresh script text per answer (a random callback id in it: the engine compiles
each), with a fresh text in the form the shell's answers take (one JSON literal
in a call, which the engine runs without compiling), with a fixed function body
called with the id and value as arguments, so what the answer's text costs
shows beside the floor's fixed script, and the floor running the shell's own
page scripts and carrier in the same way, its request scheme unregistered as
the test shell's is, with the least native work behind them, which tells the
page's side of the bridge from the shell's.
Beside the CPU split, the page faults of the program and of its web process
per round (memory the engine touched anew, e.g. for compiled code).

--callgrind DIR runs each program and its web process (not the network
process) under valgrind's callgrind for one round per launch (3 launches
unless --repeats says), counts the instructions each process runs during the
round and prints the medians per call beside the floor's: a reading that
does not move with the machine's neighbours, where the round's time on this
kind of virtual machine moves by a tenth. A process's count still moves from
launch to launch with what else it does meanwhile: the web process with the
engine compiling the page's scripts, the program's own with its main loop's
turns per call; the handler's own count (callgrind_annotate) holds still.
Give it a warm-up of a few hundred calls, as by default. The profiles stay in
DIR (callgrind_annotate --inclusive=yes
DIR/<transport>-<program>-<launch>.<pid>.out.1).
Not part of the test suite: it measures, it does not assert.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import proc_stats

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
HOME_HOST = "app.zorvane.com"
POLL_MS = 100
# Untimed calls after the last round, counted to see the transport still the same.
CHECK_CALLS = 20
# The shells' transports: what their calls must have travelled by, and the
# switches for the message channel's run (the test shell, beside the product
# binary, leaves the request scheme unregistered, so every call fails there
# and goes by message; the product has no such switch).
CARRIED = {"endpoint": "request scheme", "message": "message channel"}
TEST_SHELL = "zorvane-test-shell"
NO_REQUEST_SCHEME = ["--no-request-scheme"]
# Floor programs answering in other ways (--floor-variants), per transport.
FLOOR_VARIANTS = {
    "endpoint": {"scripts": "scheme-scripts"},
    "message": {"varying": "message-varying", "one": "message-one", "args": "message-args",
                "scripts": "message-scripts"},
}


def programs_for(transport, args):
    """The programs a run of `transport` starts: the shell, the floor, and those asked for."""
    programs = ["shell", "floor"] + (["before"] if args.before else [])
    return programs + (list(FLOOR_VARIANTS[transport]) if args.floor_variants else [])


def carried(counts):
    """The transport the page's calls took, from its counts of the carrier's
    answers ("scheme/message/calls"), before the first round and (when it has
    come) after the last: "request scheme", "message channel", "own invoke"
    (no carrier: the floor's own way of calling), or what was seen when it is
    none of these."""
    counts = [[int(n) for n in c] for c in counts]
    if all(s == c for s, _, c in counts):
        return "request scheme"
    # The carrier says "message" for the call that found the scheme failing;
    # the calls after it go by message from the start and say nothing.
    if counts[0][1] > 0 and all(s == 0 for s, _, _ in counts):
        return "message channel"
    if all(s == m == 0 for s, m, _ in counts):
        return "own invoke"
    return "mixed: by the request scheme " + ", then ".join(f"{s} of {c} calls" for s, _, c in counts)


def shell_argv(binary, test_shell, transport):
    """How a shell runs for `transport`: the product binary on the request
    scheme, the test shell without the scheme on the message channel."""
    return [binary] if transport == "endpoint" else [test_shell] + NO_REQUEST_SCHEME


def write_page_scripts(tool, page_path, carrier_path):
    """The shell's own scripts as build/bench/page_scripts prints them, for the
    floor's message-scripts and scheme-scripts modes: the page world's scripts
    and metadata handover in one file, the carrier's (its own world's) in the other."""
    for path, world in ((page_path, []), (carrier_path, ["carrier"])):
        with open(path, "w") as f:
            subprocess.run([tool] + world, stdout=f, check=True)


# The round's calls: back to back, or (--pause) each after the page has been
# idle a while, timing the calls alone.
BACK_TO_BACK = """const paused = 0;
    for (let i = 0; i < {calls}; i++) await invoke("quz_update_status", {{n: i}});"""
AFTER_PAUSE = """let paused = 0;
    for (let i = 0; i < {calls}; i++) {{
      const idle = performance.now();
      await pause({pause_ms});
      paused += performance.now() - idle;
      await invoke("quz_update_status", {{n: i}});
    }}"""

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head><body><script>
const tag = {tag!r};
const B = window.__ZORVANE_INTERNALS__;
const invoke = B ? function (cmd, args) {{ return B.invoke(cmd, args); }} : window.__FLOOR_INVOKE__;
function pause(ms) {{ return new Promise(function (r) {{ setTimeout(r, ms); }}); }}
function report(what) {{ return fetch("/result/" + tag + "/" + what).catch(function () {{}}); }}
// Which way the calls went: the shell's carrier hands each answer the request
// scheme gave back as a "zorvane-answer" event of kind "answer" (or "beside"),
// and says "message" when a call went as a posted message instead. Counted
// over the untimed calls only (before the first round and after the last),
// the listener off while rounds run.
const carried = {{scheme: 0, message: 0}};
function count(event) {{
  const kind = event.detail && event.detail.kind;
  if (kind === "answer" || kind === "beside") carried.scheme++;
  else if (kind === "message") carried.message++;
}}
function counted(calls) {{
  const text = carried.scheme + "/" + carried.message + "/" + calls;
  carried.scheme = carried.message = 0;
  return text;
}}
// The driver lets one program run a round at a time: a round starts once its
// turn file is on the server (asked for every {poll_ms} ms, so waiting costs
// the other programs next to nothing).
async function turn(r) {{
  for (;;) {{
    const answer = await fetch("/turn/" + tag + "/" + r, {{cache: "no-store"}}).catch(function () {{}});
    if (answer && answer.ok) return;
    await pause({poll_ms});
  }}
}}
async function run() {{
  if (!invoke) return report("failed/no-bridge");
  document.addEventListener("zorvane-answer", count);
  // The first call also settles the transport (a scheme that fails falls back to messages).
  const first = await invoke("quz_update_status", {{n: 0}});
  if (!first || first.state !== "none")
    return report("failed/" + encodeURIComponent(JSON.stringify(first)));
  for (let i = 0; i < {warmup}; i++) await invoke("quz_update_status", {{n: i}});
  document.removeEventListener("zorvane-answer", count);
  await report("ready/" + counted({warmup} + 1));
  for (let r = 0; r < {rounds}; r++) {{
    await turn(r);
    const start = performance.now();
    {timed_calls}
    await report("round/" + r + "/" + (performance.now() - start - paused).toFixed(3));
  }}
  document.addEventListener("zorvane-answer", count);
  for (let i = 0; i < {check_calls}; i++) await invoke("quz_update_status", {{n: i}});
  document.removeEventListener("zorvane-answer", count);
  await report("end/" + counted({check_calls}));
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
    table = proc_stats.stat_table()
    parts = dict.fromkeys(PARTS, 0)
    part_faults = dict.fromkeys(PARTS, 0)
    part_switches = dict.fromkeys(PARTS, 0)
    for pid in proc_stats.tree(root, table):
        _, name, ticks, faults = table.get(pid, (0, "", 0, 0))
        part = "ui" if pid == root else "web" if name.startswith("WebKitWebProc") else "other"
        parts[part] += ticks
        part_faults[part] += faults
        part_switches[part] += context_switches(pid)
    ms = {k: v * 1000 / os.sysconf("SC_CLK_TCK") for k, v in parts.items()}
    ms["total"] = sum(ms.values())
    ms.update({f"{k} faults": v for k, v in part_faults.items()})
    ms.update({f"{k} switches": v for k, v in part_switches.items()})
    return ms


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def context_switches(pid):
    """How often the threads of `pid` gave up or lost the processor: each wait
    for a message from another process or thread is one."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    name, _, value = line.partition(":")
                    if name.endswith("ctxt_switches"):  # voluntary and not
                        total += int(value)
        except (OSError, ValueError):
            continue
    return total


class Marks:
    """The page's marks (/result/<tag>/...) from the fake server's request log, read as it grows."""

    def __init__(self, server):
        self.path, self.offset, self.by_tag = server.log, 0, {}

    def of(self, tag):
        if os.path.exists(self.path):
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
            end = data.rfind(b"\n") + 1  # a line still being written waits for the next read
            self.offset += end
            for line in data[:end].decode("utf-8", "replace").splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and parts[2].startswith("/result/"):
                    step = parts[2].split("/")[2:]
                    self.by_tag.setdefault(step[0], []).append(step[1:])
        return self.by_tag.get(tag, [])


class Launch:
    """One program ("shell", "before", "floor" or a floor variant) running the page."""

    def __init__(self, world, server, site, display, program, transport, args, tag):
        self.site, self.tag, self.args = site, tag, args
        self.program, self.transport = program, transport
        self.counts = []  # the page's counts of the carrier's answers, per check
        with open(os.path.join(site, HOME_HOST, "index.html"), "w") as f:
            timed_calls = (AFTER_PAUSE if args.pause else BACK_TO_BACK).format(
                calls=args.calls, pause_ms=round(args.pause * 1000))
            f.write(PAGE.format(tag=tag, warmup=args.warmup, rounds=args.rounds, timed_calls=timed_calls,
                                poll_ms=POLL_MS, check_calls=CHECK_CALLS))
        self.home = world.Home(tempfile.mkdtemp(prefix="zv-bench-home-", dir=os.environ["ZV_FAKENET"]))
        os.makedirs(self.home.app_config, exist_ok=True)
        with open(os.path.join(self.home.app_config, ".first-run-done"), "w") as f:
            f.write("1")
        if program == "shell":
            argv = shell_argv(args.binary, args.test_shell, transport)
        elif program == "before":
            argv = shell_argv(args.before, args.before_test_shell, transport)
        elif program in FLOOR_VARIANTS[transport]:
            argv = [args.floor, f"https://{HOME_HOST}/", FLOOR_VARIANTS[transport][program]]
            if program == "scripts":
                argv += [args.page_scripts, args.carrier_scripts]
        else:
            argv = [args.floor, f"https://{HOME_HOST}/", "scheme" if transport == "endpoint" else "message"]
        if args.callgrind:
            # The control pipes go in the launch's home, which is removed with it.
            self.vgdb_prefix = os.path.join(self.home.base, "vgdb-pipe")
            argv = ["valgrind", "--tool=callgrind", "--trace-children=yes",
                    "--trace-children-skip=*WebKitNetworkProcess", f"--vgdb-prefix={self.vgdb_prefix}",
                    f"--callgrind-out-file={os.path.join(args.callgrind, tag)}.%p.out"] + argv
        if args.nice:
            # On a shared machine, a higher priority keeps other people's builds
            # from landing in the middle of a round (the same for every program).
            argv = ["nice", "-n", str(args.nice)] + argv
        self.proc = world.ShellProcess(argv[0], self.home.env(display.name),
                                       os.path.join(self.home.base, "out.log"), argv[1:])

    def wait_for(self, marks, done):
        """The first of the page's marks for which `done(step)` holds; None when none comes."""
        deadline = time.monotonic() + self.args.timeout
        while time.monotonic() < deadline:
            for step in marks.of(self.tag):
                if step[0] == "failed":
                    print(f"  {self.tag}: the page failed: {'/'.join(step[1:])}")
                    return None
                if done(step):
                    return step
            if not self.proc.alive():
                print(f"  {self.tag}: ended early: {self.proc.output()[-2000:]}")
                return None
            time.sleep(0.02)
        print(f"  {self.tag}: timed out")
        return None

    def carried(self, marks, step):
        """The transport the launch's calls took (see carried()) by the page's
        counts up to its mark `step` ("ready" or "end"); None when the mark does
        not come, or when a shell's calls took another transport than the row's."""
        mark = self.wait_for(marks, lambda s: s[0] == step)
        if not mark:
            return None
        self.counts.append(mark[1:4])
        seen = carried(self.counts)
        if self.program in ("shell", "before") and seen != CARRIED[self.transport]:
            print(f"  {self.tag}: the calls took the {seen}, not the {CARRIED[self.transport]}")
            return None
        return seen

    def round(self, marks, r):
        """Lets the page run round `r`: its time in ms and the CPU the process tree spent, or None."""
        before = tree_cpu_ms(self.proc.proc.pid)
        folder = os.path.join(self.site, HOME_HOST, "turn", self.tag)
        os.makedirs(folder, exist_ok=True)
        if self.args.callgrind:
            self.callgrind("-z")  # counts from here: the round, not the start-up
        with open(os.path.join(folder, str(r)), "w") as f:
            f.write("go")
        step = self.wait_for(marks, lambda s: s[0] == "round" and s[1] == str(r))
        if not step:
            return None
        if self.args.callgrind:
            self.callgrind("-d")  # writes DIR/<tag>.<pid>.out.1
        after = tree_cpu_ms(self.proc.proc.pid)
        return float(step[2]), {k: after[k] - before[k] for k in after}

    def processes(self):
        """The program's process and its web processes, by part."""
        root = self.proc.proc.pid
        return [("ui", root)] + [("web", pid) for pid in proc_stats.tree(root)[1:]
                                 if b"WebKitWebProcess" in command_line(pid)]

    def callgrind(self, action):
        for _, pid in self.processes():
            subprocess.run(["callgrind_control", f"--vgdb-prefix={self.vgdb_prefix}", action, str(pid)],
                           check=True, capture_output=True)

    def instructions(self):
        """The instructions the program's process and its web process ran in the
        round (from their callgrind dumps), by part."""
        counts = dict.fromkeys(("ui", "web"), 0)
        for part, pid in self.processes():
            with open(os.path.join(self.args.callgrind, f"{self.tag}.{pid}.out.1")) as f:
                counts[part] += next(int(line.split()[1]) for line in f if line.startswith("summary:"))
        return counts

    def stop(self):
        self.proc.kill()
        self.home.stop()


def median_interval(groups, rng, draws=2000, level=0.90):
    """The median of the values in `groups` (one list per launch) and a bootstrap
    interval around it that draws whole launches: a launch's rounds share its
    luck (where its processes and memory landed), so they are not independent."""
    values = [v for g in groups for v in g]
    medians = sorted(statistics.median([v for g in rng.choices(groups, k=len(groups)) for v in g])
                     for _ in range(draws))
    tail = int(draws * (1 - level) / 2)
    return statistics.median(values), medians[tail], medians[-tail - 1]


def print_instructions(args, instructions, carried_by):
    print(f"\nInstructions per call in a round of {args.calls} sequential quz_update_status calls "
          f"(callgrind), median of {args.repeats} launches and its ratio to the floor's: the program's own "
          f"process, its web process, both; the range of both over the launches")
    print(f"{'transport':10} {'program':8} {'ui':>8} {'ratio':>6} {'web':>8} {'ratio':>6} {'both':>8} "
          f"{'ratio':>6} {'range':>15} carried by")
    for transport in args.transports.split(","):
        def per_call(program):
            counts = instructions.get((transport, program), [])
            return {part: [c[part] / args.calls for c in counts] for part in ("ui", "web")} | {
                "both": [(c["ui"] + c["web"]) / args.calls for c in counts]}

        if not instructions.get((transport, "floor")):
            print(f"{transport:10} no complete round")
            continue
        floor = {part: statistics.median(v) for part, v in per_call("floor").items()}
        for program in programs_for(transport, args):
            counts = per_call(program)
            cells = " ".join(f"{statistics.median(counts[p]):8.0f} {statistics.median(counts[p]) / floor[p]:6.2f}"
                             for p in ("ui", "web", "both"))
            spread = f"{min(counts['both']):.0f}–{max(counts['both']):.0f}"
            print(f"{transport:10} {program:8} {cells} {spread:>15} "
                  + ", ".join(sorted(carried_by[(transport, program)])))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", help="the shell: build/zorvane")
    parser.add_argument("--test-shell", help="the test shell the message channel's run uses "
                                             f"(--no-request-scheme): {TEST_SHELL} beside the shell")
    parser.add_argument("--floor", default=os.path.join(REPO, "build", "bench", "bridge_floor"))
    parser.add_argument("--before", help="a second shell binary measured in the same run")
    parser.add_argument("--before-test-shell", help=f"the second shell's test shell: {TEST_SHELL} beside it")
    parser.add_argument("--repeats", type=int, help="launches of each program per transport (8; 3 with --callgrind)")
    parser.add_argument("--rounds", type=int, default=4, help="timed rounds per launch")
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    parser.add_argument("--warmup", type=int, default=300, help="untimed calls before the first round")
    parser.add_argument("--pause", type=float, default=0, metavar="SECONDS",
                        help="before each call the page idles this long (untimed): calls as a user makes "
                             "them, e.g. 6 with --calls 5, past the engine's default keeping of a preflight")
    parser.add_argument("--transports", default="endpoint,message")
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--nice", type=int, default=0, help="run the programs at this niceness (e.g. -5)")
    parser.add_argument("--floor-variants", action="store_true",
                        help="also run the floor's other ways of answering (and its run of the shell's page scripts)")
    parser.add_argument("--callgrind", metavar="DIR",
                        help="count each program's instructions per call under callgrind (one round per launch)")
    args = parser.parse_args()
    if args.callgrind:
        args.callgrind = os.path.abspath(args.callgrind)
        os.makedirs(args.callgrind, exist_ok=True)
        args.rounds = 1
    if args.repeats is None:
        args.repeats = 3 if args.callgrind else 8
    args.test_shell = args.test_shell or os.path.join(os.path.dirname(args.binary), TEST_SHELL)
    if args.before:
        args.before_test_shell = args.before_test_shell or os.path.join(os.path.dirname(args.before), TEST_SHELL)
    if "message" in args.transports.split(","):
        for test_shell in [args.test_shell] + ([args.before_test_shell] if args.before else []):
            if not os.access(test_shell, os.X_OK):
                parser.error(f"the message channel's run needs the test shell: no {test_shell} "
                             "(--test-shell, --before-test-shell)")
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    if "ZV_FAKENET" not in os.environ:
        sys.exit(world.run_in_fakenet(
                 [sys.executable, os.path.abspath(__file__),
                  os.path.abspath(args.binary), "--floor", os.path.abspath(args.floor),
                  "--test-shell", os.path.abspath(args.test_shell),
                  "--repeats", str(args.repeats), "--rounds", str(args.rounds), "--calls", str(args.calls),
                  "--warmup", str(args.warmup), "--pause", str(args.pause), "--transports", args.transports,
                  "--timeout", str(args.timeout), "--nice", str(args.nice)]
                 + (["--before", os.path.abspath(args.before),
                     "--before-test-shell", os.path.abspath(args.before_test_shell)] if args.before else [])
                 + (["--floor-variants"] if args.floor_variants else [])
                 + (["--callgrind", args.callgrind] if args.callgrind else []), "zv-bench-net-"))
    base = tempfile.mkdtemp(prefix="zv-bench-", dir=os.environ["ZV_FAKENET"])
    args.page_scripts = os.path.join(base, "page-scripts.js")
    args.carrier_scripts = os.path.join(base, "carrier-scripts.js")
    write_page_scripts(os.path.join(os.path.dirname(args.floor), "page_scripts"), args.page_scripts,
                       args.carrier_scripts)
    site = world.fresh_site(os.path.join(base, "site"))
    server = world.Server(site, os.path.join(base, "requests.log"))
    display = world.Display()
    marks = Marks(server)
    load_before = os.getloadavg()
    # Per transport and program: each round's time, and its CPU, in the order
    # the rounds ran; the programs' rounds of one turn sit at the same index.
    results, cpu_results = {}, {}
    launch_of = {}  # per transport: the launch each of those turns belongs to
    carried_by = {}  # per transport and program: the transports its launches' calls took
    instructions = {}  # --callgrind: per transport and program, each launch's round's instructions
    try:
        for rep in range(args.repeats):
            for transport in args.transports.split(","):
                programs = programs_for(transport, args)
                launches = {}
                try:
                    # Every program is started and warmed up first; then they take
                    # turns, round by round, so that each round of the shell has
                    # one of the floor beside it in time, on the same machine.
                    for program in programs:
                        launches[program] = Launch(world, server, site, display, program, transport,
                                                   args, f"{transport}-{program}-{rep}")
                        if not launches[program].carried(marks, "ready"):
                            raise RuntimeError(program)
                    # The launch's turns count once every page has shown, after
                    # its last round, that its calls kept their transport.
                    turns, counts = [], []
                    for r in range(args.rounds):
                        order = programs if (r + rep) % 2 == 0 else programs[::-1]
                        turn = {}
                        for program in order:
                            done = launches[program].round(marks, r)
                            if not done:
                                raise RuntimeError(program)
                            turn[program] = done
                        turns.append(turn)
                        if args.callgrind:
                            counts.append({program: launch.instructions() for program, launch in launches.items()})
                        print(f"  {transport:9} launch {rep} round {r:2}: "
                              + "  ".join(f"{p} {turn[p][0]:7.1f} ms" for p in programs), flush=True)
                    seen = {program: launch.carried(marks, "end") for program, launch in launches.items()}
                    for program in programs:
                        if not seen[program]:
                            raise RuntimeError(program)
                        carried_by.setdefault((transport, program), set()).add(seen[program])
                    print(f"  {transport:9} launch {rep} carried by: "
                          + ", ".join(f"{p} {seen[p]}" for p in programs), flush=True)
                    for turn in turns:
                        for program, (ms, cpu) in turn.items():
                            results.setdefault((transport, program), []).append(ms)
                            cpu_results.setdefault((transport, program), []).append(cpu)
                        launch_of.setdefault(transport, []).append(rep)
                    for count in counts:
                        for program, instructions_of in count.items():
                            instructions.setdefault((transport, program), []).append(instructions_of)
                except RuntimeError as e:
                    print(f"  {transport} launch {rep}: stopped ({e} did not finish)")
                finally:
                    for launch in launches.values():
                        launch.stop()
    finally:
        display.stop()
        server.stop()
    load_after = os.getloadavg()
    if args.callgrind:
        return print_instructions(args, instructions, carried_by)
    rng = random.Random(1)
    paced = f", each after {args.pause:g} s idle (untimed)" if args.pause else ""
    print(f"\n{args.calls} sequential quz_update_status calls{paced} from the hosted page per round; "
          f"{args.repeats} launches x {args.rounds} rounds, the programs taking turns round by round; "
          f"load average {load_before[0]:.2f} before, {load_after[0]:.2f} after, {os.cpu_count()} cores, "
          f"programs at niceness {args.nice}")
    print("(ms: median round, wall time in the page; ratio: median over turns of the round's time to the")
    print(" floor's round beside it, and its 90% interval from launches drawn anew; CPU: user+system time of the program's")
    print(" whole process tree per round, then split: the program itself, WebKit's web process, the rest;")
    print(" pf: page faults per round of the program and of its web process; cs: their threads' context")
    print(" switches per round, about one per wait for another process or thread; carried by: the transport")
    print(" the calls took, by the page's count of the shell's carrier's answers, or the floor's own invoke)")
    print(f"{'transport':10} {'program':8} {'ms':>8} {'ratio':>6} {'90% interval':>13} {'CPU ms':>7} "
          f"{'ratio':>6} {'ui':>6} {'web':>6} {'other':>6} {'ui pf':>6} {'web pf':>6} {'ui cs':>6} {'web cs':>6} "
          f"carried by")
    keys = list(PARTS) + ["ui faults", "web faults", "ui switches", "web switches"]

    def medians(cpus):
        return {k: statistics.median(c[k] for c in cpus) for k in ["total"] + keys}

    for transport in args.transports.split(","):
        if not launch_of.get(transport):
            print(f"{transport:10} no complete turn")
            continue
        floor, cpu_floor = results[(transport, "floor")], cpu_results[(transport, "floor")]
        for program in [p for p in programs_for(transport, args) if p != "floor"] + ["floor"]:
            ms, cpus = results[(transport, program)], cpu_results[(transport, program)]
            cpu = medians(cpus)
            parts = " ".join(f"{cpu[k]:6.0f}" for k in keys) + " " + ", ".join(
                sorted(carried_by[(transport, program)]))
            if program == "floor":
                print(f"{transport:10} {program:8} {statistics.median(ms):8.1f} {'':6} {'':13} "
                      f"{cpu['total']:7.0f} {'':6} {parts}")
                continue
            groups = {}
            for rep, s, f in zip(launch_of[transport], ms, floor):
                groups.setdefault(rep, []).append(s / f)
            ratio, low, high = median_interval(list(groups.values()), rng)
            cpu_ratio = statistics.median(
                s["total"] / f["total"] for s, f in zip(cpus, cpu_floor) if f["total"] > 0)
            print(f"{transport:10} {program:8} {statistics.median(ms):8.1f} {ratio:6.2f} "
                  f"{f'{low:.2f}–{high:.2f}':>13} {cpu['total']:7.0f} {cpu_ratio:6.2f} {parts}")


if __name__ == "__main__":
    main()
