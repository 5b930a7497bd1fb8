#!/usr/bin/env python3
"""Runs a command on an X server of its own (Xvfb, one 1920x1080x24 screen)
and answers the command's exit status.

The server picks a free display number itself (`-displayfd`), so servers
started at once, by these runs or by anyone else, never race for one as
`xvfb-run -a` does. As under xvfb-run, the server listens on no TCP port and
admits only holders of a fresh cookie (XAUTHORITY), and ends with the
command; it also ends when this process is killed (a test's timeout). It
never resets when its last client leaves (`-noreset`): a client connecting
while it reset (xdotool looking for a relaunched shell's window) now and then
could not open the display.

    tests/e2e/with_display.py COMMAND [ARG...]
"""

import ctypes
import os
import secrets
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from waiting import end_process

SCREEN = "1920x1080x24"
READY_TIMEOUT = 30.0
PR_SET_PDEATHSIG = 1


def server_ends_with(parent):
    """Run in the server's process before it starts: it gets SIGTERM when
    `parent` ends, however that ends."""
    def set_up():
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:
            os.kill(os.getpid(), signal.SIGTERM)
    return set_up


def read_display(fd, server, timeout):
    """The number the server writes once it accepts connections, or None when
    it ends or stays silent."""
    text = b""
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        while b"\n" not in text:
            left = deadline - time.monotonic()
            if left <= 0 or not selector.select(left):
                return None
            chunk = os.read(fd, 64)
            if not chunk:
                return None
            text += chunk
    number = text.split(b"\n", 1)[0].strip()
    return number.decode() if number.isdigit() and server.poll() is None else None


def add_cookie(auth_file, display, cookie):
    subprocess.run(["xauth", "-q", "-f", auth_file, "add", display, ".", cookie],
                   check=True, stdin=subprocess.DEVNULL, timeout=30)


def main(command):
    if not command:
        sys.exit(__doc__.strip())
    work = tempfile.mkdtemp(prefix="qos-display-")
    server = child = None

    def forward(signum, _frame):
        if child is None:
            raise SystemExit(128 + signum)
        child.send_signal(signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        # The server reads every cookie of its file whatever display it
        # names; a client looks for its display's, added once it is known.
        cookie = secrets.token_hex(16)
        server_auth = os.path.join(work, "server-auth")
        client_auth = os.path.join(work, "Xauthority")
        for path in (server_auth, client_auth):
            open(path, "wb").close()
        add_cookie(server_auth, ":0", cookie)
        log_path = os.path.join(work, "xvfb.log")
        ready_read, ready_write = os.pipe()
        with open(log_path, "wb") as log:
            server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(ready_write), "-screen", "0", SCREEN,
                 "-nolisten", "tcp", "-auth", server_auth, "-noreset"],
                pass_fds=(ready_write,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                preexec_fn=server_ends_with(os.getpid()))
        os.close(ready_write)
        number = read_display(ready_read, server, READY_TIMEOUT)
        os.close(ready_read)
        if number is None:
            with open(log_path, errors="replace") as log:
                sys.stderr.write(log.read()[-3000:])
            sys.stderr.write(f"with_display: Xvfb did not start within {READY_TIMEOUT:.0f} s\n")
            return 1
        add_cookie(client_auth, f":{number}", cookie)
        # The session's accessibility bus keeps its socket in the runtime
        # directory, else in ~/.cache under the display's number alone, which
        # every X server :N on the machine shares: one of its own.
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, DISPLAY=f":{number}", XAUTHORITY=client_auth,
                   XDG_RUNTIME_DIR=runtime)
        child = subprocess.Popen(command, env=env)
        status = child.wait()
        return 128 - status if status < 0 else status
    finally:
        if child is not None and child.poll() is None:
            end_process(child)
        if server is not None:
            end_process(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
