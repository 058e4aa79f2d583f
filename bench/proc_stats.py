"""Reading a process tree's memory from /proc, for the memory benches."""

import os


def stat_table():
    """Every process's /proc/PID/stat fields the benches use: pid -> (parent pid,
    name, user+system CPU ticks, minor page faults)."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            table[int(entry)] = (int(fields[1]), head.split("(", 1)[-1],
                                 int(fields[11]) + int(fields[12]), int(fields[7]))
        except (OSError, IndexError, ValueError):
            continue
    return table


def tree(root, table=None):
    """The pids of `root` and every process below it (from `table`, as
    stat_table reads it, or read now)."""
    children = {}
    for pid, (ppid, *_rest) in (table if table is not None else stat_table()).items():
        children.setdefault(ppid, []).append(pid)
    out, todo = [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(children.get(pid, []))
    return out


def private_kib(pid):
    """Memory only this process holds (USS: its private clean and dirty pages).
    PSS would also move with whatever else on the machine maps the same
    libraries, which on a shared machine is most of the noise."""
    total = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"
