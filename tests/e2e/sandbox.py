"""The engine's page sandbox as this machine allows it, asked of bwrap
directly (not through the shell's own probe, which the tests check), and the
page processes of a running shell."""

import os
import subprocess
from pathlib import Path

BWRAP = "/usr/bin/bwrap"


def sandbox_refusal():
    """None when bwrap can set up what the engine asks of it for a page
    process here; otherwise what it said."""
    if not os.access(BWRAP, os.X_OK):
        return f"no {BWRAP}"
    result = subprocess.run(
        [BWRAP, "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-net",
         "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--", "/usr/bin/true"],
        capture_output=True, text=True, timeout=30)
    if result.returncode == 0:
        return None
    return result.stderr.strip() or f"status {result.returncode}"


def page_processes(shell_pid):
    """The web content processes of the shell started with `shell_pid` (its
    session)."""
    found = subprocess.run(["pgrep", "-f", "WebKitWebProcess", "-s", str(shell_pid)],
                           capture_output=True, text=True, timeout=10).stdout.split()
    # The sandbox's own bwrap processes name it on their command line too.
    return [int(pid) for pid in found if executable(int(pid)).endswith("/WebKitWebProcess")]


def executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return "?"


def ancestors(pid):
    """The executables of the process's parents, nearest first."""
    chain = []
    while pid > 1:
        status = Path(f"/proc/{pid}/status").read_text()
        pid = int(next(line.split()[1] for line in status.splitlines() if line.startswith("PPid:")))
        if pid <= 1:
            break
        chain.append(executable(pid))
    return chain


def mount_namespace(pid):
    return os.readlink(f"/proc/{pid}/ns/mnt")


def visible_to(pid, path):
    """Whether `path` exists as the process sees its files."""
    return os.path.lexists(f"/proc/{pid}/root{path}")
