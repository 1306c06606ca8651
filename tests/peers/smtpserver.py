#!/usr/bin/python3
"""A real SMTP server for tests (aiosmtpd) on a loopback port.

Prints "PORT <n>" once it listens. Every accepted message is written into
OUTDIR as message-<n>.json (envelope and login) and message-<n>.eml (the data
as received, dot-stuffing already undone); the .eml file appears last.

  smtpserver.py --outdir DIR [--mode plain|starttls|ssl --cert C --key K]
                [--user U --password P] [--refuse ADDRESS]... [--greylist N]
                [--defer ADDRESS COUNT]... [--data-delay SECONDS] [--size BYTES]

--refuse ADDRESS answers RCPT TO of the address with 550, always.
--greylist N answers the first N recipients with 451, as a greylisting
server does with a sender it has not seen before.
--defer ADDRESS COUNT answers RCPT TO of the address with 450 the first
COUNT times, over all connections (a full mailbox, greylisting by recipient).
--data-delay SECONDS answers the end of the data that much later, once the
message is written (a relay that checks content before it replies).
--size BYTES announces that SIZE in its EHLO reply and refuses larger data
with 552, as aiosmtpd does (its default is 33554432).
"""
import argparse
import asyncio
import json
import os
import signal
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--outdir", required=True)
parser.add_argument("--mode", choices=["plain", "starttls", "ssl"], default="plain")
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--refuse", action="append", default=[])
parser.add_argument("--greylist", type=int, default=0)
parser.add_argument("--defer", nargs=2, action="append", default=[], metavar=("ADDRESS", "COUNT"))
parser.add_argument("--data-delay", type=float, default=0)
parser.add_argument("--size", type=int, default=None)
args = parser.parse_args()


class Handler:
    def __init__(self):
        self.count = 0
        self.greylisted = 0
        self.deferrals = {address: int(count) for address, count in args.defer}

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.greylisted < args.greylist:
            self.greylisted += 1
            return "451 4.7.1 <%s>: Greylisted, please try again later" % address
        if address in args.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if self.deferrals.get(address, 0) > 0:
            self.deferrals[address] -= 1
            return "450 4.2.1 <%s>: Mailbox busy, try again later" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(args.outdir, "message-%d" % self.count)
        login = session.auth_data
        with open(base + ".json", "w") as f:
            json.dump({
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "login": login.decode() if isinstance(login, bytes) else None,
                "tls": server.transport.get_extra_info("ssl_object") is not None,
            }, f)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        if args.data_delay > 0:
            await asyncio.sleep(args.data_delay)
        return "250 OK: queued as %d" % self.count


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    ok = auth_data.login == args.user.encode() and auth_data.password == args.password.encode()
    return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)


def main():
    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    options = {"hostname": "localhost"}
    if args.size is not None:
        options.update(data_size_limit=args.size)
    if args.mode == "starttls":
        options.update(tls_context=context, require_starttls=True)
    if args.user is not None:
        options.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler()
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, loop=loop, **options),
        host="127.0.0.1", port=0, ssl=context if args.mode == "ssl" else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
