"""Runs the system's real authorisation daemon and asks it through the real
pkexec, inside the private mount and process namespaces this program is
started in (unshare --mount --pid --fork --kill-child --mount-proc): its
bind mounts and every process it starts end with it, whatever happens.

Usage: authority_namespace.py CONFIG, a JSON file:
  tmpfs: [directory, ...]          each hidden under an empty memory file system
  binds: [[source, target], ...]   bind-mounted in this order (a missing target
                                   directory is made only on such a file system)
  bus_config: path of the private system bus's configuration
  log: where the daemon writes what its rules log
  cases: [{uid, argv, stdin}]      pkexec argv as user uid, stdin a file or null
Prints one JSON object: the process namespace, and for each case its status,
its output and the lines the rules logged while it ran."""

import json
import os
import signal
import subprocess
import sys
from pathlib import Path

from waiting import end_process, read_line, wait_until

POLKITD = "/usr/lib/polkit-1/polkitd"
BUS_SOCKET = Path("/run/dbus/system_bus_socket")


def main(config_path):
    config = json.loads(Path(config_path).read_text())
    if os.getpid() != 1:
        sys.exit("authority_namespace.py must be the first process of a process namespace of its own")
    for directory in config["tmpfs"]:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", directory], check=True, timeout=30)
    for source, target in config["binds"]:
        if not Path(target).exists():
            # Only where it vanishes with this namespace.
            if Path(target).parent.as_posix() not in config["tmpfs"]:
                sys.exit(f"{target} does not exist")
            Path(target).mkdir()
        subprocess.run(["mount", "--bind", source, target], check=True, timeout=30)

    # A setuid pkexec ignores DBUS_SYSTEM_BUS_ADDRESS: the bus listens where
    # every program looks for the system bus, which is ours only here.
    bus = subprocess.Popen(["dbus-daemon", "--config-file", config["bus_config"], "--nofork", "--nopidfile",
                            "--print-address"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = read_line(bus.stdout, timeout=30)
    if not address.startswith("unix:") or not BUS_SOCKET.exists():
        sys.exit(f"the private system bus did not start: {address!r}")

    log = Path(config["log"])
    with open(log, "wb") as out:
        daemon = subprocess.Popen([POLKITD], stdout=out, stderr=subprocess.STDOUT)
    try:
        wait_until(lambda: daemon.poll() is not None or
                   b"Acquired the name org.freedesktop.PolicyKit1" in log.read_bytes(),
                   timeout=60, message="the authority did not take its name on the private bus")
        if daemon.poll() is not None:
            sys.exit("the authority ended at start:\n" + log.read_text(errors="replace"))

        results = []
        for case in config["cases"]:
            logged = len(log.read_bytes())
            stdin = open(case["stdin"], "rb") if case["stdin"] else subprocess.DEVNULL
            try:
                # The caller pkexec reports is its parent, here a shell of
                # the user's own.
                done = subprocess.run(["setpriv", "--reuid", str(case["uid"]), "--regid", str(case["uid"]),
                                       "--init-groups", "--", "/bin/sh", "-c", 'pkexec "$@"; exit $?', "sh",
                                       *case["argv"]], stdin=stdin, capture_output=True,
                                      env={"PATH": "/usr/bin:/bin"}, timeout=120)
            finally:
                if case["stdin"]:
                    stdin.close()
            # The daemon logs before it answers, without buffering.
            results.append({"status": done.returncode, "stdout": done.stdout.decode(errors="replace"),
                            "stderr": done.stderr.decode(errors="replace"),
                            "logged": log.read_bytes()[logged:].decode(errors="replace").splitlines()})
    finally:
        daemon.send_signal(signal.SIGINT)
        end_process(daemon)
        end_process(bus)
    print(json.dumps({"pid_namespace": os.readlink("/proc/self/ns/pid"), "results": results}))


if __name__ == "__main__":
    main(sys.argv[1])
