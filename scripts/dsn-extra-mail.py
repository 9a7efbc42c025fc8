#!/usr/bin/env python3
"""The mail of scripts/make-dsn-fixtures that the list mailing cannot produce, sent with
Python's smtplib and email package to the server under test on 127.0.0.1:

pair     one list message to two unknown recipients: one report naming both.
success  (--success) a list message to a mailbox the server delivers itself, asking for a
         success notification (NOTIFY=SUCCESS).
local    (--local) a list message to an unknown address of a domain the server keeps itself.
away     (--away) a list message to an address that answers with an automatic reply.
reply    a reader's reply to the list address, quoting the newsletter (In-Reply-To, "Re:").

Usage: dsn-extra-mail.py --port PORT --date YYYYMMDD [--success] [--local] [--away]"""

import argparse
import smtplib
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid
from datetime import datetime, timezone

FOOTER = "To unsubscribe, write to news@list.test with the word unsubscribe in the subject."


def list_message(to, session, date, name):
    m = EmailMessage()
    m["From"] = "List News <News@List.test>"
    m["To"] = to
    m["Subject"] = "News for %s" % name
    m["Date"] = format_datetime(datetime.now(timezone.utc))
    m["Message-ID"] = make_msgid(domain="list.test")
    m["X-Mailing-Id"] = "%s-%d" % (date, session)
    m["Precedence"] = "bulk"
    m["List-Unsubscribe"] = "<mailto:news@list.test>"
    m.set_content("Dear %s,\n\nthis month's news.\n\n%s\n" % (name, FOOTER))
    return m


def reader_reply():
    original = make_msgid(domain="list.test")
    m = EmailMessage()
    m["From"] = "Ann Able <ann@remote.test>"
    m["To"] = "List News <News@List.test>"
    m["Subject"] = "Re: News for Ann"
    m["Date"] = format_datetime(datetime.now(timezone.utc))
    m["Message-ID"] = make_msgid(domain="remote.test")
    m["In-Reply-To"] = original
    m["References"] = original
    m.set_content("Thank you, I enjoyed this issue a lot!\n\nAnn\n\n"
                  "On Mon, 14 Dec 2026 at 10:00, List News wrote:\n"
                  "> Dear Ann,\n>\n> this month's news.\n>\n> %s\n" % FOOTER)
    return m


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--date", required=True)
    p.add_argument("--success", action="store_true")
    p.add_argument("--local", action="store_true")
    p.add_argument("--away", action="store_true")
    a = p.parse_args()
    with smtplib.SMTP("127.0.0.1", a.port) as s:
        s.send_message(list_message("Members <news-members@list.test>", 3, a.date, "members"),
                       from_addr="News@List.test",
                       to_addrs=["unknown.eve@remote.test", "unknown.fay@remote.test"])
        if a.success:
            s.send_message(list_message("Ann Able <ann@local.test>", 4, a.date, "Ann"),
                           from_addr="News@List.test", to_addrs=["ann@local.test"],
                           rcpt_options=["NOTIFY=SUCCESS,FAILURE"])
        if a.local:
            s.send_message(list_message("Nobody <nobody@local.test>", 5, a.date, "Nobody"),
                           from_addr="News@List.test", to_addrs=["nobody@local.test"])
        if a.away:
            s.send_message(list_message("Ann Away <away@local.test>", 6, a.date, "Ann"),
                           from_addr="News@List.test", to_addrs=["away@local.test"])
        s.send_message(reader_reply(), from_addr="ann@remote.test", to_addrs=["News@List.test"])
    print("sent")


if __name__ == "__main__":
    main()
