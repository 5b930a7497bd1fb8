#!/usr/bin/python3
"""A stand-in file manager for the end-to-end tests: owns
org.freedesktop.FileManager1 on the session bus and appends every ShowItems
call to a JSON-lines file instead of opening windows.

    file_manager_recorder.py --log FILE [--refuse TEXT]

With --refuse every call is answered with a D-Bus error carrying TEXT, as a
file manager that cannot show the items would. Prints "ready" once it owns
the name. Python standard library only; the wire protocol is the
notification recorder's.
"""

import argparse
import json
import signal
import subprocess
import sys
import tempfile
from pathlib import Path

from notification_recorder import (FIELD_INTERFACE, FIELD_MEMBER, FIELD_SENDER, METHOD_CALL,
                                   NO_REPLY_EXPECTED, own_name_on_session_bus)
from waiting import end_process

BUS_NAME = "org.freedesktop.FileManager1"
INTERFACE = "org.freedesktop.FileManager1"


def serve(bus, log_path, refuse):
    with open(log_path, "a", encoding="utf-8") as log:
        while True:
            message = bus.receive()
            if message["type"] != METHOD_CALL:
                continue
            fields = message["fields"]
            member = fields.get(FIELD_MEMBER)
            wants_reply = not message["flags"] & NO_REPLY_EXPECTED
            body = message["body"]
            if member == "ShowItems" and fields.get(FIELD_INTERFACE) in (None, INTERFACE) \
                    and len(body) == 2:
                uris, startup_id = body
                log.write(json.dumps({"method": member, "uris": uris, "startup_id": startup_id,
                                      "sender": fields.get(FIELD_SENDER)}) + "\n")
                log.flush()
                if not wants_reply:
                    continue
                if refuse:
                    bus.error(message, "org.freedesktop.DBus.Error.Failed", refuse)
                else:
                    bus.reply(message)
            elif wants_reply:
                bus.error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                          f"no method {member} here")


class FileManagerRecorder:
    """Runs the recorder for one test: start() before the shell, calls()
    for what it was asked, cleanup() at the end."""

    def __init__(self, refuse=None):
        self.refuse = refuse
        self.dir = Path(tempfile.mkdtemp(prefix="qos-file-manager-"))
        self.log_path = self.dir / "calls.jsonl"
        self.process = None

    def start(self, timeout=10.0):
        from waiting import read_line
        command = [sys.executable, str(Path(__file__).resolve()), "--log", str(self.log_path)]
        if self.refuse:
            command += ["--refuse", self.refuse]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        line = read_line(self.process.stdout, timeout)
        if line != "ready":
            self.cleanup()
            raise RuntimeError(f"file manager recorder did not start: {line!r}")
        return self

    def calls(self):
        from harness import read_jsonl
        return read_jsonl(self.log_path)

    def cleanup(self):
        if self.process is not None:
            end_process(self.process)
            self.process.stdout.close()
            self.process = None
        for path in self.dir.glob("*"):
            path.unlink()
        self.dir.rmdir()


def main():
    parser = argparse.ArgumentParser(description="Records file manager requests.")
    parser.add_argument("--log", required=True)
    parser.add_argument("--refuse")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = own_name_on_session_bus(BUS_NAME, "file manager recorder")
    print("ready", flush=True)
    try:
        serve(bus, args.log, args.refuse)
    except ConnectionError:
        pass


if __name__ == "__main__":
    main()
