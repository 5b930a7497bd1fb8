#!/usr/bin/python3
"""A stand-in desktop portal for the end-to-end tests: owns
org.freedesktop.portal.Desktop on the session bus and answers the Settings
interface's appearance key, as Debian 12's portal does (Read only, its value
wrapped in two variants; --read-one adds the newer ReadOne).

    portal_settings.py --color-scheme N [--read-one] --log FILE

Prints "ready" once it owns the name. Lines on standard input drive it:
"set N" stores N and announces it with SettingChanged; "signal NAMESPACE
KEY TYPE VALUE" sends a SettingChanged of any shape (TYPE "u" or "s") and
stores nothing. Every method call is appended to the log (JSON lines).
Python standard library only; the wire protocol is notification_recorder's.
"""

import argparse
import json
import os
import select
import signal
import sys

from notification_recorder import (FIELD_INTERFACE, FIELD_MEMBER, FIELD_PATH,
                                   FIELD_SENDER, METHOD_CALL, NO_REPLY_EXPECTED, SIGNAL,
                                   own_name_on_session_bus)

BUS_NAME = "org.freedesktop.portal.Desktop"
OBJECT_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
NAMESPACE, KEY = "org.freedesktop.appearance", "color-scheme"


class Portal:
    def __init__(self, bus, color_scheme, read_one, log):
        self.bus, self.color_scheme, self.read_one, self.log = bus, color_scheme, read_one, log

    def announce(self, namespace, key, variant):
        self.bus.send(SIGNAL, [(FIELD_PATH, ("o", OBJECT_PATH)), (FIELD_INTERFACE, ("s", SETTINGS)),
                               (FIELD_MEMBER, ("s", "SettingChanged"))],
                      "ssv", [namespace, key, variant])

    def command(self, line):
        words = line.split()
        if words[:1] == ["set"] and len(words) == 2:
            self.color_scheme = int(words[1])
            self.announce(NAMESPACE, KEY, ("u", self.color_scheme))
        elif words[:1] == ["signal"] and len(words) == 5:
            _, namespace, key, kind, value = words
            self.announce(namespace, key, (kind, int(value) if kind == "u" else value))
        else:
            raise SystemExit(f"portal stand-in: unknown command {line!r}")

    def answer(self, message):
        fields = message["fields"]
        member, body = fields.get(FIELD_MEMBER), message["body"]
        self.log.write(json.dumps({"member": member, "args": body,
                                   "sender": fields.get(FIELD_SENDER)}) + "\n")
        self.log.flush()
        if message["flags"] & NO_REPLY_EXPECTED:
            return
        known = body == [NAMESPACE, KEY]
        if member == "Read" and known:
            self.bus.reply(message, "v", [("v", ("u", self.color_scheme))])
        elif member == "ReadOne" and self.read_one and known:
            self.bus.reply(message, "v", [("u", self.color_scheme)])
        elif member in ("Read", "ReadOne") and (member == "Read" or self.read_one):
            self.bus.error(message, "org.freedesktop.portal.Error.NotFound",
                           "Requested setting not found")
        else:
            self.bus.error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                           f"no method {member} here")


def main():
    parser = argparse.ArgumentParser(description="Stands in for the desktop portal's settings.")
    parser.add_argument("--color-scheme", type=int, required=True)
    parser.add_argument("--read-one", action="store_true")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    bus = own_name_on_session_bus(BUS_NAME, "portal stand-in")
    print("ready", flush=True)
    with open(args.log, "a", encoding="utf-8") as log:
        portal = Portal(bus, args.color_scheme, args.read_one, log)
        pending = b""
        while True:
            message = bus.parse()
            if message is not None:
                if message["type"] == METHOD_CALL:
                    portal.answer(message)
                continue
            ready, _, _ = select.select([bus.sock, sys.stdin.fileno()], [], [])
            if sys.stdin.fileno() in ready:
                chunk = os.read(sys.stdin.fileno(), 4096)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.strip():
                        portal.command(line.decode())
                print("done", flush=True)
            if bus.sock in ready:
                chunk = bus.sock.recv(65536)
                if not chunk:
                    return
                bus.buffer += chunk


if __name__ == "__main__":
    main()
