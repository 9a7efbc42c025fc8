#!/usr/bin/env python3
"""A loopback database server for the remote client's tests, written from the protocol's frame
tables: frames of a 10-byte header (total length int32, code int16, payload length int32, all
little-endian) and a payload of items (int32 length and bytes), zlib payloads for compressed
sessions, connect, reconnect, login and logout.

Usage: remote_server.py SCRIPT LOG
Prints "PORT <n>" once it listens on 127.0.0.1. SCRIPT is JSON:
  session_id   the id given at connect (default 77)
  version      the server version sent at connect, or null to send none (default 33000)
  users        {"name": "password"}: a login with another pair is refused with 11287
  login_reply  a fixed reply code for every login, instead of the users check
  responses    {"<request code>": [step, ...]}: the steps for that code, used in order, the last
               one for every later request. A step is a list of actions:
                 {"reply": code, "items": [...]}     a reply frame
                 {"callback": kind, "items": [...], "answer": true}
                                                     a callback frame (code 11284, kind first);
                                                     with answer, one request is read (and logged)
                 {"drop": true}                      close the connection without replying
                 {"sleep": seconds}
                 {"raw": "hex"}                      bytes as they are
Items: ["u8"|"u16"|"i32"|"u32"|"i64"|"f64", n], ["text", s], ["hex", h], ["zeros", n],
       ["file", path, offset, length]   bytes of a file (a table's headers, as a server sends them),
       ["blob", hex]                    a BLOB value as an open reply carries it: its length (int32),
                                        then its bytes (no item for an empty value), two items,
       ["state", seq, recno, count, key_hex, bof, eof]
                                        a cursor state block (its table counters fixed: 41, 11,
                                        700000.5, count), ten items.
Requests without a script get reply 0 without items (logout gets no reply).
Every request is logged to LOG as one line: connection, code, payload hex (inflated), frame hex.
"""
import json
import socket
import struct
import sys
import threading
import time
import zlib

REMOTECALLBACK = 11284
INVLOGIN = 11287
INVREQUEST = 11299
MAX_FRAME = 256 << 20

script = json.load(open(sys.argv[1]))
log = open(sys.argv[2], "a", buffering=1)
lock = threading.Lock()
used = {}
session_id = script.get("session_id", 77)
version = script.get("version", 33000)
users = script.get("users", {})


def item(data):
    return struct.pack("<i", len(data)) + data


def encode_items(items):
    out = b""
    for kind, value, *rest in items:
        if kind == "u8":
            out += item(struct.pack("<B", value))
        elif kind == "u16":
            out += item(struct.pack("<H", value))
        elif kind == "i32":
            out += item(struct.pack("<i", value))
        elif kind == "u32":
            out += item(struct.pack("<I", value))
        elif kind == "i64":
            out += item(struct.pack("<q", value))
        elif kind == "f64":
            out += item(struct.pack("<d", value))
        elif kind == "text":
            out += item(value.encode("utf-8"))
        elif kind == "hex":
            out += item(bytes.fromhex(value))
        elif kind == "zeros":
            out += item(bytes(value))
        elif kind == "file":
            with open(value, "rb") as f:
                f.seek(rest[0])
                out += item(f.read(rest[1]))
        elif kind == "blob":
            data = bytes.fromhex(value)
            out += item(struct.pack("<i", len(data))) + (item(data) if data else b"")
        elif kind == "state":
            seq, recno, count, key, bof, eof = [value] + rest
            out += encode_items([["i32", seq], ["i32", recno], ["i32", count], ["i32", 41], ["i32", 11],
                                 ["f64", 700000.5], ["i32", count], ["hex", key], ["u8", bof], ["u8", eof]])
        else:
            raise ValueError("unknown item kind " + kind)
    return out


def parse_items(payload):
    items, pos = [], 0
    while pos + 4 <= len(payload):
        (length,) = struct.unpack_from("<i", payload, pos)
        if length < 0 or pos + 4 + length > len(payload):
            raise ValueError("bad item")
        items.append(payload[pos + 4:pos + 4 + length])
        pos += 4 + length
    if pos != len(payload):
        raise ValueError("trailing bytes")
    return items


class Connection:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.compressed = False

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_request(self):
        head = self.read_exact(10)
        total, code, payload_len = struct.unpack("<ihi", head)
        if total < 10 or total > MAX_FRAME or payload_len != total - 10:
            raise ValueError("bad frame header")
        payload = self.read_exact(payload_len)
        wire = head + payload
        plain = payload
        if self.compressed and code not in (0, 82):
            plain = zlib.decompress(payload)
        log.write("%d %d %s %s\n" % (self.number, code, plain.hex() or "-", wire.hex()))
        return code, parse_items(plain)

    def send(self, code, payload, compress):
        if compress:
            payload = zlib.compress(payload, 9)
        self.sock.sendall(struct.pack("<ihi", 10 + len(payload), code, len(payload)) + payload)

    def run_step(self, code, step):
        for action in step:
            if "sleep" in action:
                time.sleep(action["sleep"])
            if action.get("drop"):
                self.sock.close()
                raise EOFError
            if "raw" in action:
                self.sock.sendall(bytes.fromhex(action["raw"]))
            if "callback" in action:
                payload = item(struct.pack("<H", action["callback"])) + encode_items(action.get("items", []))
                self.send(REMOTECALLBACK, payload, self.compressed)
                if action.get("answer"):
                    self.read_request()
            if "reply" in action:
                self.send(action["reply"], encode_items(action.get("items", [])),
                          self.compressed and code not in (0, 82))

    def default(self, code, items):
        if code == 82:
            self.compressed = items[1] == b"\x00"
            out = [["u32", session_id]]
            if version is not None:
                out.append(["i64", version])
            return [{"reply": 0, "items": out}]
        if code == 0:
            self.compressed = items[2] == b"\x00"
            (sid,) = struct.unpack("<I", items[1])
            return [{"reply": 0 if sid == session_id else INVREQUEST, "items": []}]
        if code == 1:
            if "login_reply" in script:
                return [{"reply": script["login_reply"], "items": []}]
            user, password = items[0].decode(), items[1].decode()
            ok = users.get(user) == password
            return [{"reply": 0 if ok else INVLOGIN, "items": []}]
        if code == 2:
            return []
        return [{"reply": 0, "items": []}]

    def serve(self):
        try:
            while True:
                code, items = self.read_request()
                steps = script.get("responses", {}).get(str(code))
                if code in (0, 82):
                    # the default sets the connection's compression; a script replaces its reply
                    step = self.default(code, items)
                    if not steps:
                        self.run_step(code, step)
                        continue
                if steps:
                    with lock:
                        n = used.get(code, 0)
                        used[code] = n + 1
                    step = steps[min(n, len(steps) - 1)]
                else:
                    step = self.default(code, items)
                self.run_step(code, step)
        except (EOFError, ConnectionError, OSError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    number = 0
    while True:
        sock, _ = listener.accept()
        number += 1
        threading.Thread(target=Connection(sock, number).serve, daemon=True).start()


if __name__ == "__main__":
    main()
