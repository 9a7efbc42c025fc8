#!/usr/bin/env python3
"""A loopback SMTP server for the tests (aiosmtpd on 127.0.0.1, a free port).

Prints "PORT <n>" once it listens. Every accepted message is written to the output folder as
NNNN.eml (the bytes) and NNNN.info (what Python's email package makes of it, one "key<TAB>value"
a line, newlines in values written as "\\n"). Every byte the server's SMTP layer receives (after
TLS, so in the clear) is appended to wire.log, so a test can tell what the client said.

Modes: normal; --stall (accepts and never answers); --flood (a greeting of endless lines);
--long-line (a greeting line of 100000 bytes); --drop-data (closes the connection when
the DATA has arrived, before the reply); --stall-data (answers until DATA, then never). Once
--stall has accepted a connection, or --stall-data has read the DATA, the file "stalled" appears
in the output folder. --refuse TEXT answers 550 to RCPT addresses that contain TEXT; --refuse-data
REPLY answers REPLY (a whole reply line, "500 ...") to the end of every DATA and keeps nothing (a
mail store that cannot be written, a refused sender). --hold TEXT keeps the reply to the first
RCPT whose address contains TEXT: the file "held" appears in the output folder, and the reply
(250) goes once a file "release" is there or the client has closed the connection; --hold-quit
does the same with the reply to the first QUIT. --envelope-only writes only from, rcpt and auth
into NNNN.info (no parsing before the reply, as a server that only queues the message).
--slow-data SECONDS takes the first message and answers its end of DATA only that many seconds
later (a content scanner). --max-port N listens on a free port of at most N (the normal mode
only). --cert/--key offer STARTTLS, --implicit-tls speaks TLS from the start.
--auth USER:PASSWORD offers AUTH PLAIN and LOGIN (only inside TLS when it has a certificate)."""

import argparse
import asyncio
import email
import email.policy
import os
import random
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def esc(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


class Handler:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.held = False

    async def hold(self, server):
        self.held = True
        open(os.path.join(self.args.out, "held"), "w").close()
        release = os.path.join(self.args.out, "release")
        while not os.path.exists(release) and not server.transport.is_closing():
            await asyncio.sleep(0.05)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.args.hold and not self.held and self.args.hold in address:
            await self.hold(server)
        if self.args.refuse and self.args.refuse in address:
            return "550 5.1.1 Mailbox refused"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        if self.args.hold_quit and not self.held:
            await self.hold(server)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if self.args.drop_data:
            server.transport.close()
            return "451 never seen"
        if self.args.refuse_data:
            return self.args.refuse_data
        self.count += 1
        base = os.path.join(self.args.out, "%04d" % self.count)
        raw = envelope.original_content or envelope.content
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        lines = ["from\t" + esc(envelope.mail_from or "")]
        lines += ["rcpt\t" + esc(r) for r in envelope.rcpt_tos]
        lines.append("auth\t" + esc(str(session.auth_data or "")))
        msg = email.message_from_bytes(raw, policy=email.policy.default) if not self.args.envelope_only else None
        for name, value in msg.items() if msg else []:
            lines.append("header:" + name.lower() + "\t" + esc(str(value)))
        for part in msg.walk() if msg else []:
            if part.get_content_maintype() == "text":
                lines.append(part.get_content_type() + "\t" + esc(part.get_content().replace("\r\n", "\n")))
        if msg:
            lines.append("defects\t%d" % sum(len(p.defects) for p in msg.walk()))
        lines.append("maxline\t%d" % max((len(l) for l in raw.split(b"\r\n")), default=0))
        with open(base + ".info.tmp", "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(base + ".info.tmp", base + ".info")
        if self.args.slow_data and self.count == 1:
            await asyncio.sleep(self.args.slow_data)
        return "250 Message accepted"


def make_authenticator(credentials):
    user, _, password = credentials.partition(":")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user and \
            auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)

    return authenticator


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--auth")
    p.add_argument("--refuse")
    p.add_argument("--refuse-data")
    p.add_argument("--hold")
    p.add_argument("--hold-quit", action="store_true")
    p.add_argument("--envelope-only", action="store_true")
    p.add_argument("--slow-data", type=float)
    p.add_argument("--max-port", type=int)
    p.add_argument("--stall", action="store_true")
    p.add_argument("--drop-data", action="store_true")
    p.add_argument("--stall-data", action="store_true")
    p.add_argument("--flood", action="store_true")
    p.add_argument("--long-line", action="store_true")
    args = p.parse_args()
    loop = asyncio.get_running_loop()
    wire = open(os.path.join(args.out, "wire.log"), "ab", buffering=0)

    if args.stall:
        async def stall(reader, writer):
            open(os.path.join(args.out, "stalled"), "w").close()
            await asyncio.sleep(3600)
        server = await asyncio.start_server(stall, "127.0.0.1", 0)
    elif args.stall_data:
        # Answers every command until DATA, then never answers again.
        async def stall_data(reader, writer):
            try:
                writer.write(b"220 test.invalid\r\n")
                while True:
                    line = await reader.readline()
                    if not line:
                        break
                    if line.upper().startswith(b"DATA"):
                        open(os.path.join(args.out, "stalled"), "w").close()
                        break
                    writer.write(b"250 ok\r\n")
                    await writer.drain()
                await asyncio.sleep(3600)
            except ConnectionError:
                pass
        server = await asyncio.start_server(stall_data, "127.0.0.1", 0)
    elif args.flood or args.long_line:
        async def flood(reader, writer):
            try:
                if args.long_line:
                    writer.write(b"220 " + b"x" * 100000 + b"\r\n")
                else:
                    for _ in range(100000):
                        writer.write(b"220-hello\r\n")
                        await writer.drain()
                await writer.drain()
                await asyncio.sleep(3600)
            except ConnectionError:
                pass
        server = await asyncio.start_server(flood, "127.0.0.1", 0)
    else:
        ctx = None
        if args.cert:
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(args.cert, args.key)
        handler = Handler(args)

        class TapSMTP(SMTP):
            def data_received(self, data):
                wire.write(data)
                super().data_received(data)

        kwargs = dict(hostname="test.invalid", data_size_limit=0)
        if args.auth:
            kwargs["authenticator"] = make_authenticator(args.auth)
            # A server without TLS takes logins in the clear (for an account with TLS turned off).
            kwargs["auth_require_tls"] = bool(args.cert) and not args.implicit_tls
        if ctx and not args.implicit_tls:
            kwargs["tls_context"] = ctx

        # --max-port: a free port at most that high (an account's port column is 16 bits, signed).
        ports = [0] if not args.max_port else random.sample(range(10000, args.max_port + 1), 200)
        for port in ports:
            try:
                server = await loop.create_server(lambda: TapSMTP(handler, **kwargs), "127.0.0.1", port,
                                                  ssl=ctx if args.implicit_tls else None)
                break
            except OSError:
                if port == ports[-1]:
                    raise
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
