"""The process tree of a program under measurement: its processes, their
memory (proportional set size) and CPU time, read from /proc."""

import os
import sys
import time
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
WITH_DISPLAY = Path(__file__).resolve().parents[1] / "tests" / "e2e" / "with_display.py"


def under_display():
    """Re-runs this script under an X server of its own (Xvfb) and a session
    bus when there is no display."""
    if os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    os.execv(sys.executable, [sys.executable, str(WITH_DISPLAY), "dbus-run-session", "--",
                              sys.executable, *sys.argv])


def read_stat(pid):
    """(parent pid, session id, CPU seconds) of one process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; the fields follow its last ")".
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), int(fields[3]), (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def tree_pids(root):
    """The process and every descendant: its session, and children that left it
    (a sandboxed web process may start a session of its own)."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat is not None:
                stats[int(entry)] = stat
    found = {pid for pid, (_, session, _) in stats.items() if session == root}
    found.add(root)
    grew = True
    while grew:
        grew = False
        for pid, (parent, _, _) in stats.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    return sorted(found)


def rollup_kib(pid, field="Pss"):
    """One field of the process's memory summary, in KiB (0 when it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def mapping_kind(header):
    """What one mapping of /proc/PID/smaps holds, from its header line."""
    fields = header.split()
    path = fields[5] if len(fields) > 5 else ""
    if path == "[heap]":
        return "malloc heap"
    if path.startswith("["):
        return "stacks and kernel"
    if path:
        return "files"
    return "anonymous, executable" if "x" in fields[1] else "anonymous"


def private_dirty_by_kind(pid):
    """Private dirty memory of one process in MiB, by what its mappings hold."""
    kinds = {}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if line[0] in "0123456789abcdef" and "-" in line.split(" ", 1)[0]:
                    kind = mapping_kind(line)
                elif line.startswith("Private_Dirty:") and kind is not None:
                    kinds[kind] = kinds.get(kind, 0.0) + int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return kinds


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def memory_mib(root, field="Pss"):
    """Total memory of the tree in MiB (proportional set size by default), and
    the same per process name."""
    parts = {}
    for pid in tree_pids(root):
        name = "ui process" if pid == root else process_name(pid)
        parts[name] = parts.get(name, 0) + rollup_kib(pid, field) / 1024.0
    return sum(parts.values()), parts


def cpu_seconds(root):
    """CPU time used so far by each process of the tree."""
    times = {}
    for pid in tree_pids(root):
        stat = read_stat(pid)
        if stat is not None:
            times[pid] = stat[2]
    return times


def wakeups(pid):
    """Context switches of each thread of one process so far: how often it woke."""
    counts = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in threads:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                counts[tid] = sum(int(line.split()[1]) for line in f
                                  if line.startswith(("voluntary_ctxt_switches:",
                                                      "nonvoluntary_ctxt_switches:")))
        except OSError:
            pass
    return counts


def woken_between(before, after):
    """Wakeups between two readings of `wakeups`. A thread that ended in between
    is missed from its first reading on (its counters go with it), so the
    figure is a floor."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def wait_until_time(deadline, process):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the program ended during the measurement")
        time.sleep(min(0.25, max(0.0, deadline - time.monotonic())))
