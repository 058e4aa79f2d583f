#!/usr/bin/env python3
"""Private memory of the shell over a long scripted session.

Runs the production binary in the fake internet (re-running itself inside
tests/e2e/fakenet/sandbox.sh when needed) on a hosted page that, on every
load, makes a burst of answered bridge calls and opens a sign-in popup: every
other round one that closes itself, in the others one whose provider sends it
on to the application (the shell closes it and brings the main window there), after idling PAUSE milliseconds; when a round is done the script presses Reload (Ctrl+R) and
Home (Ctrl+Shift+H) in turn, so the page loads again and the next round runs.
Every SAMPLE seconds it records the private memory (USS) of the UI process
and of WebKit's web and network processes, the UI process's open files and
threads, and the calls and popups done so far; every REPORT seconds it prints
a line. With --floor, a bare WebKitGTK program (build/bench/session_floor) runs
the same session at the same time on a display of its own, so the engine's
own growth can be told from the shell's.

By hand, as root, from the repository:
    nice -n 19 bench/long_session_memory.py build/zorvane --floor build/bench/session_floor \\
        --minutes 120 --out /tmp/memory-2h
--wrap runs the shell under a tool ("heaptrack -o /tmp/zv.heaptrack" for a
short run). Not part of the test suite: it takes hours and measures, it does
not assert. The samples go to OUT/samples.csv (--table OUT/samples.csv prints them
every ten minutes as a Markdown table), the UI processes' largest
private mappings at each sample to OUT/mappings.csv, the report to standard output.
"""
import argparse
import csv
import os
import shlex
import sys
import tempfile
import threading
import time

from proc_stats import name_of, private_kib, tree

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
FAKENET = os.path.join(REPO, "tests", "e2e", "fakenet")
HOME_HOST = "app.zorvane.com"

PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Session</title></head><body>
<p>Long session: calls, then a sign-in popup, then the next load.</p><script>
const B = window.__ZORVANE_INTERNALS__;
const who = B ? "shell" : "floor";
const invoke = B ? function (c, a) {{ return B.invoke(c, a); }} : window.__FLOOR_INVOKE__;
const CALLS = {calls}, INFLIGHT = 64, PAUSE = {pause};
function pause(ms) {{ return new Promise(function (r) {{ setTimeout(r, ms); }}); }}
function calls(n) {{
  let next = 0, done = 0;
  return new Promise(function (resolve) {{
    function one() {{
      if (next >= n) return;
      next++;
      invoke("quz_update_status", {{n: next}}).then(function () {{
        done++;
        if (done === n) resolve(done); else one();
      }}, function () {{ done++; if (done === n) resolve(done); else one(); }});
    }}
    for (let i = 0; i < Math.min(INFLIGHT, n); i++) one();
  }});
}}
async function popup() {{
  const w = window.open("https://accounts.google.com/signin/close.html?" + Math.random(), "_blank",
                        "width=520,height=680");
  if (!w) return 0;
  for (let i = 0; i < 150; i++) {{
    await pause(100);
    if (w.closed) return 1;
  }}
  return 0;
}}
async function run() {{
  const round = Number(localStorage.getItem("round") || 0) + 1;
  localStorage.setItem("round", String(round));
  await pause(PAUSE);
  const answered = await calls(CALLS);
  if (round % 2 === 0) {{
    const more = await calls(CALLS);
    await fetch("/mark/" + who + "/done/" + (answered + more) + "/redirect/" + Math.random());
    window.open("https://accounts.google.com/signin/bench-" + who + ".html", "_blank", "width=520,height=680");
    return;
  }}
  const closed = await popup();
  const more = await calls(CALLS);
  await fetch("/mark/" + who + "/done/" + (answered + more) + "/" + closed + "/" + Math.random());
}}
run().catch(function (e) {{ fetch("/mark/" + who + "/failed/" + encodeURIComponent(String(e))); }});
</script></body></html>"""


def private_by_mapping(pid):
    """The UI process's private memory by what it maps: the heap, anonymous
    memory (malloc's thread arenas, GLib's slices, the engine's buffers),
    shared-memory files, and each library or file."""
    out = {}
    label = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(None, 1)[0]
                if "-" in first and not first.endswith(":"):
                    parts = line.split(None, 5)
                    path = parts[5].strip() if len(parts) > 5 else ""
                    if not path:
                        label = "[anon]"
                    elif path.startswith("/memfd:"):
                        label = "memfd:" + path[len("/memfd:"):].split(" ")[0]
                    else:
                        label = path.replace(" (deleted)", "")
                elif first in ("Private_Clean:", "Private_Dirty:") and label:
                    out[label] = out.get(label, 0) + int(line.split()[1])
    except OSError:
        pass
    return out


def threads_of(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def fds_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


class Subject:
    """One program in the session: the shell or the floor, on a display of its own."""

    def __init__(self, world, tag, command, ui_name, server):
        self.world, self.tag, self.server = world, tag, server
        self.ui_name = ui_name[:15]
        self.display = world.Display()
        self.home = world.Home(tempfile.mkdtemp(prefix=f"zv-bench-{tag}-", dir=os.environ["ZV_FAKENET"]))
        os.makedirs(self.home.app_config, exist_ok=True)
        with open(os.path.join(self.home.app_config, ".first-run-done"), "w") as f:
            f.write("1")
        self.proc = world.ShellProcess(command[0], self.home.env(self.display.name),
                                       os.path.join(self.home.base, "output.log"), command[1:])
        self.rounds = self.calls = self.popups = self.failed = self.stuck = 0
        self.window = None

    def ui_pid(self):
        for pid in tree(self.proc.proc.pid):
            if name_of(pid) == self.ui_name:
                return pid
        return self.proc.proc.pid

    def sample(self):
        ui = self.ui_pid()
        row = {"ui": private_kib(ui), "web": 0, "network": 0, "other": 0,
               "fds": fds_of(ui), "threads": threads_of(ui)}
        for pid in tree(self.proc.proc.pid):
            if pid == ui:
                continue
            name = name_of(pid)
            key = "web" if name.startswith("WebKitWebProces") else \
                  "network" if name.startswith("WebKitNetworkPr") else "other"
            row[key] += private_kib(pid)
        return row

    def xdotool(self, *args):
        import subprocess
        r = subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.display.name},
                           capture_output=True, text=True, timeout=20)
        return r.stdout.strip()

    def find_window(self):
        out = self.xdotool("search", "--onlyvisible", "--name", "^Zorvane$")
        return (out.split() or [None])[0]

    def callbacks(self):
        return sum(1 for line in self.server.requests() if f"/auth/callback?code={self.tag}" in line)

    def drive(self, deadline, stop):
        self.window = self.world.wait_for(self.find_window, timeout=60, what=f"the {self.tag} window")
        seen = set()
        last = time.monotonic()
        keys = ("ctrl+r", "ctrl+shift+h")
        while time.monotonic() < deadline and not stop.is_set():
            if not self.proc.alive():
                print(f"{self.tag}: ended: {self.proc.output()[-2000:]}", flush=True)
                return
            marks = [line.split(" ", 2)[2] for line in self.server.requests()
                     if f"/mark/{self.tag}/" in line]
            new = [m for m in marks if m not in seen]
            key = keys[self.rounds % 2]
            for m in new:
                seen.add(m)
                if os.environ.get("ZV_BENCH_DEBUG"):
                    print(f"{time.monotonic():.1f} {self.tag} {m}", flush=True)
                parts = m.split("/")
                if parts[3] == "failed":
                    self.failed += 1
                    continue
                self.rounds += 1
                self.calls += int(parts[4])
                if parts[5] == "redirect":
                    # The sign-in ends in the main window, on the application's callback page.
                    callbacks = self.callbacks()
                    try:
                        self.world.wait_for(lambda: self.callbacks() > callbacks, timeout=30)
                        self.popups += 1
                    except TimeoutError:
                        pass
                    key = "ctrl+shift+h"
                else:
                    self.popups += int(parts[5])
                    key = keys[self.rounds % 2]
            if new or time.monotonic() - last > 60:
                if not new:
                    self.stuck += 1
                    key = "ctrl+shift+h"
                last = time.monotonic()
                self.xdotool("windowactivate", "--sync", self.window)
                self.xdotool("key", "--clearmodifiers", key)
            time.sleep(0.2)

    def stop(self):
        self.proc.kill()
        self.display.stop()
        self.home.stop()


def print_table(path):
    """A Markdown table of the UI and web processes' private memory every ten
    minutes, the shell beside the floor."""
    with open(path, newline="") as f:
        rows = list(csv.DictReader(f))
    by_minute = {}
    for r in rows:
        minute = int(float(r["minute"]) + 0.5)
        if minute % 10 == 0:
            by_minute.setdefault(minute, {})[r["subject"]] = r
    print("| minute | shell UI | floor UI | shell web | floor web | shell calls / popups |")
    print("|---|---|---|---|---|---|")
    mib = lambda r, k: f"{int(r[k]) / 1024:.1f} MiB" if r else "-"
    for minute in sorted(by_minute):
        shell, floor = by_minute[minute].get("shell"), by_minute[minute].get("floor")
        done = f"{shell['calls']} / {shell['popups']}" if shell else "-"
        print(f"| {minute} | {mib(shell, 'ui_kib')} | {mib(floor, 'ui_kib')} | {mib(shell, 'web_kib')} | "
              f"{mib(floor, 'web_kib')} | {done} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--table", metavar="CSV", help="print the 10-minute table of a run's samples.csv and end")
    parser.add_argument("--floor", help="the bare WebKitGTK program to run beside it (build/bench/session_floor)")
    parser.add_argument("--minutes", type=float, default=120)
    parser.add_argument("--sample", type=float, default=60, help="seconds between samples")
    parser.add_argument("--report", type=float, default=600, help="seconds between printed lines")
    parser.add_argument("--calls", type=int, default=400, help="answered calls in each half of a round")
    parser.add_argument("--pause-ms", type=int, default=5000,
                        help="how long each load idles before its round (the user reading the page)")
    parser.add_argument("--wrap", default="", help="a command to run the shell under")
    parser.add_argument("--out", default=None, help="folder for samples.csv (default: a new temporary folder)")
    args = parser.parse_args()
    if args.table:
        return print_table(args.table)
    if not args.binary:
        parser.error("the shell binary is needed")
    sys.path.insert(0, FAKENET)
    import world  # noqa: E402
    if "ZV_FAKENET" not in os.environ:
        out = os.path.abspath(args.out or tempfile.mkdtemp(prefix="zv-long-session-"))
        os.makedirs(out, exist_ok=True)
        command = [sys.executable, os.path.abspath(__file__), os.path.abspath(args.binary),
                   "--minutes", str(args.minutes), "--sample", str(args.sample), "--report", str(args.report),
                   "--calls", str(args.calls), "--pause-ms", str(args.pause_ms), "--wrap", args.wrap, "--out", out]
        if args.floor:
            command += ["--floor", os.path.abspath(args.floor)]
        sys.exit(world.run_in_fakenet(command, "zv-bench-net-"))
    base = tempfile.mkdtemp(prefix="zv-bench-", dir=os.environ["ZV_FAKENET"])
    site = world.fresh_site(os.path.join(base, "site"))
    with open(os.path.join(site, HOME_HOST, "index.html"), "w") as f:
        f.write(PAGE.format(calls=args.calls, pause=args.pause_ms))
    for tag in ("shell", "floor"):
        with open(os.path.join(site, "accounts.google.com", "signin", f"bench-{tag}.redirect"), "w") as f:
            f.write(f"https://{HOME_HOST}/auth/callback?code={tag}&state=s1")
        # The provider's page, which sends the popup on when the user has signed in.
        with open(os.path.join(site, "accounts.google.com", "signin", f"bench-{tag}.html"), "w") as f:
            f.write("<!doctype html><title>Provider</title><script>setTimeout(function () {"
                    f" location.href = '/signin/bench-{tag}'; }}, 300);</script>")
    server = world.Server(site, os.path.join(base, "requests.log"))
    subjects = [Subject(world, "shell", [*shlex.split(args.wrap), args.binary],
                        os.path.basename(args.binary), server)]
    if args.floor:
        subjects.append(Subject(world, "floor", [args.floor, f"https://{HOME_HOST}/"],
                                os.path.basename(args.floor), server))
    start = time.monotonic()
    deadline = start + args.minutes * 60
    stop = threading.Event()
    drivers = [threading.Thread(target=s.drive, args=(deadline, stop), daemon=True) for s in subjects]
    for d in drivers:
        d.start()
    fields = ["minute", "subject", "ui_kib", "web_kib", "network_kib", "other_kib", "fds", "threads",
              "rounds", "calls", "popups", "failed", "stuck"]
    path = os.path.join(args.out, "samples.csv")
    rows = []
    try:
        with open(path, "w", newline="") as f, \
                open(os.path.join(args.out, "mappings.csv"), "w", newline="") as mf:
            w = csv.writer(f)
            w.writerow(fields)
            mw = csv.writer(mf)
            mw.writerow(["minute", "subject", "mapping", "private_kib"])
            next_report = 0.0
            while time.monotonic() < deadline:
                elapsed = time.monotonic() - start
                for s in subjects:
                    m = s.sample()
                    row = [round(elapsed / 60, 1), s.tag, m["ui"], m["web"], m["network"], m["other"],
                           m["fds"], m["threads"], s.rounds, s.calls, s.popups, s.failed, s.stuck]
                    w.writerow(row)
                    rows.append(row)
                    by_mapping = sorted(private_by_mapping(s.ui_pid()).items(), key=lambda kv: -kv[1])
                    for label, kib in by_mapping[:16]:
                        mw.writerow([row[0], s.tag, label, kib])
                    if elapsed >= next_report:
                        print(f"{elapsed / 60:6.1f} min {s.tag:5}: UI {m['ui'] / 1024:6.1f} MiB, "
                              f"web {m['web'] / 1024:6.1f} MiB, network {m['network'] / 1024:6.1f} MiB; "
                              f"fds {m['fds']}, threads {m['threads']}; rounds {s.rounds}, calls {s.calls}, "
                              f"popups closed {s.popups}, failed {s.failed}, stuck {s.stuck}", flush=True)
                f.flush()
                mf.flush()
                if elapsed >= next_report:
                    next_report += args.report
                time.sleep(max(0.0, min(args.sample, deadline - time.monotonic())))
    finally:
        stop.set()
        for d in drivers:
            d.join(timeout=30)
        for s in subjects:
            s.stop()
        server.stop()
    print(f"\nsamples: {path}")
    for s in subjects:
        mine = [r for r in rows if r[1] == s.tag]
        if len(mine) < 4:
            continue
        # The first tenth warms the engine up (JIT, caches, the allocator's arenas).
        warm = mine[max(1, len(mine) // 10)]
        last = mine[-1]
        top = max(r[2] for r in mine[len(mine) // 10:])
        print(f"{s.tag}: UI {warm[2] / 1024:.1f} MiB at {warm[0]} min -> {last[2] / 1024:.1f} MiB at "
              f"{last[0]} min (peak after warm-up {top / 1024:.1f}); web {warm[3] / 1024:.1f} -> "
              f"{last[3] / 1024:.1f} MiB; {last[8]} rounds, {last[9]} calls, {last[10]} popups closed")


if __name__ == "__main__":
    main()
