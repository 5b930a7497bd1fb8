"""Bounded waiting: every wait of the end-to-end tests has a limit, so a shell
that never shows its window fails the test instead of hanging it."""

import json
import os
import selectors
import subprocess
import time
from pathlib import Path


def wait_until(predicate, timeout=10.0, interval=0.1, message=None):
    """Calls `predicate` until it returns a truthy value, which is returned.
    Raises TimeoutError once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(message or f"condition not met within {timeout} s")
        time.sleep(min(interval, remaining))


def end_process(process, timeout=10.0):
    """Ends a child process: SIGTERM, then SIGKILL when it is still there
    after `timeout` seconds. Answers its exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout)
    return process.returncode


def read_jsonl(path):
    """The complete lines of a JSON-lines file that may still be growing."""
    try:
        text = Path(path).read_text(encoding="utf-8")
    except FileNotFoundError:
        return []
    # A line without its newline is still being written.
    lines = text.split("\n")[:-1]
    return [json.loads(line) for line in lines if line.strip()]


def read_line(stream, timeout):
    """One line from a child's pipe, or what came before the time ran out."""
    deadline = time.monotonic() + timeout
    buffer = b""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        while b"\n" not in buffer:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not selector.select(remaining):
                break
            chunk = os.read(stream.fileno(), 4096)
            if not chunk:
                break
            buffer += chunk
    return buffer.decode(errors="replace").strip()
