#!/usr/bin/env python3
"""A scripted POP3 server on 127.0.0.1 that misbehaves on purpose, for the mirror's tests.

pop_hostile.py MODE    prints "PORT <n>" and serves until killed. Modes:
  baduidl   the UIDL listing holds a line whose number is not a number
  sizes     UIDs with ",S=" sizes and characters a file name cannot hold
  longline  a UIDL line longer than any protocol line
  silent    greets, then answers nothing
  droprtr   the first RETR of message 2 is cut off mid-message (the connection dropped)
  slow      keeps 24 messages and answers each RETR after 0.15 s (a retrieval that takes a while)
  liar      keeps three messages; LIST says the second (200 kB) has 10 octets
Every login is accepted (plain USER/PASS); the server keeps two messages (24 when slow).
"""
import socket
import socketserver
import sys
import threading
import time

MESSAGES = [
    b"Subject: one\r\n\r\nfirst body\r\n",
    b"Subject: two\r\n\r\n" + b"line of the second message\r\n" * 200,
]
MODE = sys.argv[1]
if MODE == "slow":
    MESSAGES = [b"Subject: slow %d\r\nDate: Mon, %d Dec 2026 10:00:00 +0000\r\n\r\nbody %d\r\n" % (n, n, n)
                for n in range(1, 25)]
if MODE == "liar":
    MESSAGES = [MESSAGES[0], b"Subject: big\r\n\r\n" + b"x" * 200000 + b"\r\n", b"Subject: three\r\n\r\nlast\r\n"]
state = {"retr2": 0}
lock = threading.Lock()


def uidl_lines():
    if MODE == "baduidl":
        return [b"1 uid-one", b"x2 uid-two"]
    if MODE == "sizes":
        return [b"1 a:b/c<d>,S=123", b"2 e*f?g|h\"i\\,S=12x"]
    if MODE == "longline":
        return [b"1 uid-one", b"2 " + b"u" * 10000]
    if MODE == "liar":
        return [b"1 uid-one", b"2 uid-two", b"3 uid-three"]
    if MODE == "slow":
        return [b"%d uid-%d" % (n, n) for n in range(1, len(MESSAGES) + 1)]
    return [b"1 uid-one", b"2 uid-two"]


class Handler(socketserver.StreamRequestHandler):
    def send(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def handle(self):
        self.send(b"+OK hostile ready\r\n")
        if MODE == "silent":
            self.rfile.readline()
            threading.Event().wait(30)
            return
        while True:
            line = self.rfile.readline()
            if not line:
                return
            cmd = line.strip().split(b" ")
            verb = cmd[0].upper()
            if verb == b"CAPA":
                self.send(b"+OK\r\nUSER\r\nUIDL\r\n.\r\n")
            elif verb in (b"USER", b"PASS", b"NOOP", b"DELE"):
                self.send(b"+OK\r\n")
            elif verb == b"STAT":
                self.send(b"+OK %d %d\r\n" % (len(MESSAGES), sum(len(m) for m in MESSAGES)))
            elif verb == b"UIDL":
                self.send(b"+OK\r\n" + b"".join(l + b"\r\n" for l in uidl_lines()) + b".\r\n")
            elif verb == b"LIST" and MODE == "liar":
                sizes = [len(m) for m in MESSAGES]
                sizes[1] = 10
                self.send(b"+OK\r\n" + b"".join(b"%d %d\r\n" % (i + 1, n) for i, n in enumerate(sizes)) + b".\r\n")
            elif verb == b"RETR":
                n = int(cmd[1])
                msg = MESSAGES[n - 1]
                if MODE == "slow":
                    time.sleep(0.15)
                if MODE == "droprtr" and n == 2:
                    with lock:
                        state["retr2"] += 1
                        first = state["retr2"] == 1
                    if first:
                        self.send(b"+OK\r\n" + msg[: len(msg) // 2])
                        self.request.shutdown(socket.SHUT_RDWR)
                        return
                self.send(b"+OK\r\n" + msg + b".\r\n")
            elif verb == b"QUIT":
                self.send(b"+OK bye\r\n")
                return
            else:
                self.send(b"-ERR unknown\r\n")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
