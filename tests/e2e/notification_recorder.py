#!/usr/bin/python3
"""A stand-in notification server for the end-to-end tests: owns
org.freedesktop.Notifications on the session bus and appends every
notification it is given to a JSON-lines file, instead of showing it.

    notification_recorder.py --log FILE [--closed-log FILE]

Prints "ready" once it owns the name. SIGUSR1 clicks the newest notification:
the recorder sends it an activation token and invokes its "default" action,
as a daemon does when the user clicks a notification. Withdrawn
notifications (CloseNotification) go to the closed log.

Python standard library only, so it
speaks the bus's wire protocol itself; it knows just enough of it for the
notification interface.
"""

import argparse
import datetime
import json
import os
import select
import signal
import socket
import struct
import sys

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
NO_REPLY_EXPECTED = 0x1
FIELD_PATH, FIELD_INTERFACE, FIELD_MEMBER, FIELD_ERROR_NAME = 1, 2, 3, 4
FIELD_REPLY_SERIAL, FIELD_DESTINATION, FIELD_SENDER, FIELD_SIGNATURE = 5, 6, 7, 8

FIXED = {"y": ("B", 1), "b": ("I", 4), "n": ("h", 2), "q": ("H", 2), "i": ("i", 4),
         "u": ("I", 4), "x": ("q", 8), "t": ("Q", 8), "d": ("d", 8), "h": ("I", 4)}


def alignment(code):
    if code in FIXED:
        return FIXED[code][1]
    return {"s": 4, "o": 4, "g": 1, "v": 1, "a": 4, "(": 8, "{": 8}[code]


def split_types(signature):
    """The complete types a signature is made of."""
    types, i = [], 0
    while i < len(signature):
        j = i
        while signature[j] == "a":
            j += 1
        if signature[j] in "({":
            depth = 0
            while True:
                depth += signature[j] in "({"
                depth -= signature[j] in ")}"
                j += 1
                if depth == 0:
                    break
        else:
            j += 1
        types.append(signature[i:j])
        i = j
    return types


class Reader:
    def __init__(self, data, little, offset=0):
        self.data, self.pos = data, offset
        self.order = "<" if little else ">"

    def align(self, n):
        self.pos += -self.pos % n

    def fixed(self, code):
        fmt, size = FIXED[code]
        self.align(size)
        (value,) = struct.unpack_from(self.order + fmt, self.data, self.pos)
        self.pos += size
        return bool(value) if code == "b" else value

    def value(self, t):
        code = t[0]
        if code in FIXED:
            return self.fixed(code)
        if code in "so":
            length = self.fixed("u")
            text = self.data[self.pos:self.pos + length].decode("utf-8", errors="replace")
            self.pos += length + 1
            return text
        if code == "g":
            length = self.data[self.pos]
            text = self.data[self.pos + 1:self.pos + 1 + length].decode()
            self.pos += length + 2
            return text
        if code == "v":
            inner = self.value("g")
            return self.value(inner)
        if code == "a":
            length = self.fixed("u")
            element = t[1:]
            self.align(alignment(element[0]))
            end = self.pos + length
            if element == "y":
                raw = bytes(self.data[self.pos:end])
                self.pos = end
                return raw
            items = []
            while self.pos < end:
                items.append(self.value(element))
            return dict(items) if element[0] == "{" else items
        if code in "({":
            self.align(8)
            return tuple(self.value(part) for part in split_types(t[1:-1]))
        raise ValueError(f"unsupported type {t!r}")


class Writer:
    """Marshals little-endian values; variants are given as (signature, value)."""

    def __init__(self):
        self.data = bytearray()

    def align(self, n):
        self.data += b"\0" * (-len(self.data) % n)

    def value(self, t, v):
        code = t[0]
        if code in FIXED:
            fmt, size = FIXED[code]
            self.align(size)
            self.data += struct.pack("<" + fmt, int(v) if code == "b" else v)
        elif code in "so":
            raw = v.encode()
            self.value("u", len(raw))
            self.data += raw + b"\0"
        elif code == "g":
            raw = v.encode()
            self.data += bytes([len(raw)]) + raw + b"\0"
        elif code == "v":
            self.value("g", v[0])
            self.value(v[0], v[1])
        elif code == "a":
            self.align(4)
            at = len(self.data)
            self.data += b"\0\0\0\0"
            self.align(alignment(t[1]))
            start = len(self.data)
            items = v.items() if t[1] == "{" else v
            for item in items:
                self.value(t[1:], item)
            struct.pack_into("<I", self.data, at, len(self.data) - start)
        elif code in "({":
            self.align(8)
            for part, item in zip(split_types(t[1:-1]), v):
                self.value(part, item)
        else:
            raise ValueError(f"unsupported type {t!r}")
        return self


class Bus:
    def __init__(self, address):
        self.sock = connect(address)
        self.serial = 0
        self.buffer = b""
        self.authenticate()

    def authenticate(self):
        uid = str(os.getuid()).encode().hex()
        self.sock.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
        line = b""
        while not line.endswith(b"\r\n"):
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("bus closed during authentication")
            line += chunk
        if not line.startswith(b"OK "):
            raise ConnectionError(f"bus refused authentication: {line!r}")
        self.sock.sendall(b"BEGIN\r\n")

    def send(self, kind, fields, signature="", body=(), flags=0):
        self.serial += 1
        payload = Writer()
        for t, v in zip(split_types(signature), body):
            payload.value(t, v)
        if signature:
            fields = fields + [(FIELD_SIGNATURE, ("g", signature))]
        header = Writer()
        header.data += struct.pack("<cBBBII", b"l", kind, flags, 1, len(payload.data), self.serial)
        header.value("a(yv)", fields)
        header.align(8)
        self.sock.sendall(bytes(header.data) + bytes(payload.data))
        return self.serial

    def call(self, destination, path, interface, member, signature="", body=()):
        serial = self.send(METHOD_CALL, [
            (FIELD_PATH, ("o", path)), (FIELD_INTERFACE, ("s", interface)),
            (FIELD_MEMBER, ("s", member)), (FIELD_DESTINATION, ("s", destination))],
            signature, body)
        while True:
            message = self.receive()
            if message["fields"].get(FIELD_REPLY_SERIAL) == serial:
                if message["type"] == ERROR:
                    raise ConnectionError(f"{member} failed: {message['fields'].get(FIELD_ERROR_NAME)}")
                return message["body"]

    def reply(self, call, signature="", body=()):
        self.send(METHOD_RETURN, self.answer_fields(call), signature, body)

    def error(self, call, name, text):
        fields = self.answer_fields(call) + [(FIELD_ERROR_NAME, ("s", name))]
        self.send(ERROR, fields, "s", [text])

    @staticmethod
    def answer_fields(call):
        fields = [(FIELD_REPLY_SERIAL, ("u", call["serial"]))]
        if FIELD_SENDER in call["fields"]:
            fields.append((FIELD_DESTINATION, ("s", call["fields"][FIELD_SENDER])))
        return fields

    def receive(self, wake=None):
        """The next message. With `wake`, a socket that becomes readable
        (a signal arrived) interrupts the wait with Click."""
        while True:
            message = self.parse()
            if message is not None:
                return message
            if wake is not None:
                ready, _, _ = select.select([self.sock, wake], [], [])
                if wake in ready:
                    wake.recv(64)
                    raise Click()
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("bus closed")
            self.buffer += chunk

    def parse(self):
        if len(self.buffer) < 16:
            return None
        little = self.buffer[0:1] == b"l"
        order = "<" if little else ">"
        kind, flags = self.buffer[1], self.buffer[2]
        body_length, serial, fields_length = struct.unpack_from(order + "III", self.buffer, 4)
        header_length = 16 + fields_length
        header_length += -header_length % 8
        total = header_length + body_length
        if len(self.buffer) < total:
            return None
        data, self.buffer = self.buffer[:total], self.buffer[total:]
        fields = dict(Reader(data, little, 12).value("a(yv)"))
        signature = fields.get(FIELD_SIGNATURE, "")
        reader = Reader(data, little, header_length)
        # Body offsets align from the start of the body, which is 8-aligned.
        body = [reader.value(t) for t in split_types(signature)]
        return {"type": kind, "flags": flags, "serial": serial, "fields": fields, "body": body}


def connect(address):
    for entry in address.split(";"):
        transport, _, params = entry.partition(":")
        options = dict(p.split("=", 1) for p in params.split(",") if "=" in p)
        if transport != "unix":
            continue
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if "path" in options:
            sock.connect(unescape(options["path"]))
            return sock
        if "abstract" in options:
            sock.connect("\0" + unescape(options["abstract"]))
            return sock
    raise ConnectionError(f"no usable bus address in {address!r}")


def unescape(text):
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "%":
            out.append(int(text[i + 1:i + 3], 16))
            i += 3
        else:
            out += text[i].encode()
            i += 1
    return out.decode()


def plain(value):
    """A JSON-friendly copy of a hint value (image bytes become their size)."""
    if isinstance(value, bytes):
        return {"bytes": len(value)}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return value


class Click(Exception):
    """A click was asked for (SIGUSR1) while waiting for the next message."""


def click(bus, newest):
    """What a daemon sends when the user clicks a notification."""
    if newest is None:
        return
    notification_id, sender = newest
    fields = [(FIELD_PATH, ("o", OBJECT_PATH)), (FIELD_INTERFACE, ("s", BUS_NAME))]
    if sender:
        fields.append((FIELD_DESTINATION, ("s", sender)))
    bus.send(SIGNAL, fields + [(FIELD_MEMBER, ("s", "ActivationToken"))], "us",
             [notification_id, "notification-recorder-click"])
    bus.send(SIGNAL, fields + [(FIELD_MEMBER, ("s", "ActionInvoked"))], "us",
             [notification_id, "default"])


def serve(bus, log_path, closed_path=None, wake=None):
    next_id = 0
    newest = None
    with open(log_path, "a", encoding="utf-8") as log:
        while True:
            try:
                message = bus.receive(wake)
            except Click:
                click(bus, newest)
                continue
            if message["type"] != METHOD_CALL:
                continue
            fields = message["fields"]
            interface, member = fields.get(FIELD_INTERFACE), fields.get(FIELD_MEMBER)
            body = message["body"]
            wants_reply = not message["flags"] & NO_REPLY_EXPECTED
            if member == "Notify" and interface in (None, BUS_NAME) and len(body) == 8:
                app_name, replaces_id, icon, summary, text, actions, hints, expire = body
                if replaces_id:
                    notification_id = replaces_id
                else:
                    next_id += 1
                    notification_id = next_id
                record = {
                    "time": datetime.datetime.now(datetime.timezone.utc).isoformat(),
                    "id": notification_id, "app_name": app_name, "replaces_id": replaces_id,
                    "app_icon": icon, "summary": summary, "body": text, "actions": actions,
                    "hints": plain(hints), "expire_timeout": expire,
                    "sender": fields.get(FIELD_SENDER),
                }
                log.write(json.dumps(record, ensure_ascii=False) + "\n")
                log.flush()
                newest = (notification_id, fields.get(FIELD_SENDER))
                if wants_reply:
                    bus.reply(message, "u", [notification_id])
            elif member == "GetCapabilities" and wants_reply:
                bus.reply(message, "as", [["body", "actions"]])
            elif member == "GetServerInformation" and wants_reply:
                bus.reply(message, "ssss", ["notification-recorder", "tests", "1", "1.2"])
            elif member == "CloseNotification":
                if closed_path and body:
                    with open(closed_path, "a", encoding="utf-8") as closed:
                        closed.write(json.dumps({"id": body[0]}) + "\n")
                if wants_reply:
                    bus.reply(message)
            elif member == "Ping" and wants_reply:
                bus.reply(message)
            elif wants_reply:
                bus.error(message, "org.freedesktop.DBus.Error.UnknownMethod",
                          f"no method {member} here")


def own_name_on_session_bus(name, who):
    """Connects to the test's session bus and owns `name` alone: not queued,
    since a second owner means a broken test setup. Exits when it cannot."""
    address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
    if not address:
        sys.exit(f"{who}: no session bus (DBUS_SESSION_BUS_ADDRESS)")
    bus = Bus(address)
    bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello")
    (result,) = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", "su", [name, 4])
    if result != 1:
        sys.exit(f"{who}: {name} is already owned")
    return bus


def main():
    parser = argparse.ArgumentParser(description="Records desktop notifications.")
    parser.add_argument("--log", required=True)
    parser.add_argument("--closed-log")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    # A click request only wakes the wait for messages, where it is safe.
    wake, wake_writer = socket.socketpair()
    wake.setblocking(False)
    wake_writer.setblocking(False)
    signal.set_wakeup_fd(wake_writer.fileno())
    signal.signal(signal.SIGUSR1, lambda *_: None)
    bus = own_name_on_session_bus(BUS_NAME, "notification recorder")
    print("ready", flush=True)
    try:
        serve(bus, args.log, args.closed_log, wake)
    except ConnectionError:
        pass


if __name__ == "__main__":
    main()
