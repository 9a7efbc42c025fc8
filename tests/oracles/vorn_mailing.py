"""Checks a list mailing as the loopback SMTP server (tests/support/smtp_server.py) received it,
with Python's email and csv packages:

  vorn_mailing.py <server folder> <list file> <image file> [<greeting> [<subject before the name>]]

The list file has a title row with "Email" and "First Name". Every address of the list must have
got exactly one message (envelope recipient and To header), nobody else any; in every message
the HTML part greets the row's first name ("<greeting> <first name>", greeting "Hello" unless
given) with no merge tag left, the image is a part of its own whose Content-ID the HTML names as
"cid:" and whose bytes are the image file's, and X-Mailing-Id is "<8 digits>-<session id>", the
same in every message.

Prints "problem <text>" for each fault, then "messages <n>" and "mailing-id <id>" for each id;
exits 1 when there was a problem.
"""
import csv
import email
import glob
import os
import re
import sys
from email import policy


def main():
    folder, list_file, image_file = sys.argv[1:4]
    greeting = sys.argv[4] if len(sys.argv) > 4 else "Hello"
    subject_prefix = sys.argv[5] if len(sys.argv) > 5 else None
    problems = []
    with open(list_file, newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    names = {row["Email"].strip().lower(): row["First Name"].strip() for row in rows}
    image = open(image_file, "rb").read()

    counts = {}
    ids = set()
    emls = sorted(glob.glob(os.path.join(folder, "*.eml")))
    for path in emls:
        base = os.path.basename(path)
        info = path[:-4] + ".info"
        rcpts = []
        if os.path.exists(info):
            for line in open(info, encoding="utf-8"):
                if line.startswith("rcpt\t"):
                    rcpts.append(line[5:].strip().lower())
        msg = email.message_from_bytes(open(path, "rb").read(), policy=policy.default)
        to = [a.addr_spec.lower() for a in msg["To"].addresses] if msg["To"] else []
        if rcpts != to:
            problems.append("%s: envelope %s but To %s" % (base, rcpts, to))
        for r in rcpts:
            counts[r] = counts.get(r, 0) + 1

        mailing_id = str(msg["X-Mailing-Id"] or "").strip()
        if not re.fullmatch(r"\d{8}-[1-9]\d*", mailing_id):
            problems.append("%s: X-Mailing-Id %r" % (base, mailing_id))
        ids.add(mailing_id)

        html = None
        images = {}
        for part in msg.walk():
            if part.get_content_type() == "text/html" and html is None:
                html = part.get_content()
            elif part.get_content_maintype() == "image":
                cid = str(part["Content-ID"] or "").strip().strip("<>")
                images[cid] = part.get_payload(decode=True)
        if html is None:
            problems.append("%s: no HTML part" % base)
            continue
        if "%%" in html:
            problems.append("%s: a merge tag is left in the HTML" % base)
        first = names.get(rcpts[0]) if len(rcpts) == 1 else None
        if first is not None and (greeting + " " + first) not in html:
            problems.append("%s: the HTML does not greet %r" % (base, first))
        if first is not None and subject_prefix is not None and str(msg["Subject"]) != subject_prefix + first:
            problems.append("%s: subject %r for %r" % (base, str(msg["Subject"]), first))
        refs = re.findall(r"""src\s*=\s*["']?cid:([^"'\s>]+)""", html, re.I)
        if not refs:
            problems.append("%s: the HTML names no cid: image" % base)
        for ref in refs:
            if ref not in images:
                problems.append("%s: cid:%s has no part" % (base, ref))
            elif images[ref] != image:
                problems.append("%s: the part of cid:%s is not the image file's bytes" % (base, ref))
        if not images:
            problems.append("%s: no image part" % base)

    for address in sorted(names):
        n = counts.get(address, 0)
        if n != 1:
            problems.append("%s got %d messages" % (address, n))
    for address in sorted(set(counts) - set(names)):
        problems.append("%s is not on the list but got %d messages" % (address, counts[address]))

    for p in problems:
        print("problem " + p)
    print("messages %d" % len(emls))
    for i in sorted(ids):
        print("mailing-id " + i)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
