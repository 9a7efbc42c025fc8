#!/usr/bin/env python3
"""The two loopback peers of scripts/make-dsn-fixtures (aiosmtpd on 127.0.0.1).

--remote PORT: the recipients' server. RCPT of a local part beginning with "unknown" gets
  550 5.1.1 (no such user), "slow" 450 4.2.0 (try later, for delay warnings); "full" is accepted
  and its DATA refused with 552 5.2.2 (mailbox full); everything else is taken and dropped.
--capture PORT --out DIR: the senders' server: every message (the bounces) is written to DIR as
  NNNN.eml, bytes as received.
Prints "READY" once both listen."""

import argparse
import os
import signal
import threading

from aiosmtpd.controller import Controller


class Remote:
    async def handle_RCPT(self, server, session, envelope, address, options):
        local = address.split("@")[0].lower()
        if local.startswith("unknown"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown in local recipient table" % address
        if local.startswith("slow"):
            return "450 4.2.0 <%s>: Recipient address rejected: Greylisted, please try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 2.1.5 Ok"

    async def handle_DATA(self, server, session, envelope):
        if any(a.split("@")[0].lower().startswith("full") for a in envelope.rcpt_tos):
            return "552 5.2.2 <%s>: Mailbox full, quota exceeded" % envelope.rcpt_tos[0]
        return "250 2.0.0 Ok: queued"


class Capture:
    def __init__(self, out):
        self.out = out
        self.count = len([n for n in os.listdir(out) if n.endswith(".eml")])

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.out, "%04d.eml" % self.count), "wb") as f:
            f.write(envelope.original_content or envelope.content)
        return "250 2.0.0 Ok: kept"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--remote", type=int, required=True)
    p.add_argument("--capture", type=int, required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    controllers = [
        Controller(Remote(), hostname="127.0.0.1", port=a.remote),
        Controller(Capture(a.out), hostname="127.0.0.1", port=a.capture, decode_data=False),
    ]
    for c in controllers:
        c.start()
    print("READY", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    try:
        stop.wait()
    finally:
        for c in controllers:
            c.stop()


if __name__ == "__main__":
    main()
