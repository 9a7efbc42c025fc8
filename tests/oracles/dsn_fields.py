"""Reads delivery-status reports with Python's email package and prints, one line per file,
TAB-separated: file name, bounce (0/1), bounced address, status code, X-Mailing-Id date,
X-Mailing-Id number, original attached (0/1), original sent by a recipient of the report (0/1).

A report is a bounce when it has a non-empty message/delivery-status part. The address is the
first Final-Recipient's (type and angle brackets off), else the first To address of an original
sent by a recipient of the report. A generic "c.0.0" Status is replaced by the RFC 3463 code of
the same class in an "smtp;" Diagnostic-Code."""
import email
import email.parser
import email.utils
import re
import sys
from email import policy

CODE = re.compile(r'(?<![\d.])([245])\.(\d{1,3})\.(\d{1,3})(?![\d])')


def first(blocks, name):
    for b in blocks:
        v = b.get(name)
        if v is not None:
            return ' '.join(str(v).split())
    return ''


def addresses(values):
    return [a.strip().lower() for _, a in email.utils.getaddresses([str(v) for v in values if v]) if a.strip()]


def read(path):
    msg = email.message_from_binary_file(open(path, 'rb'), policy=policy.compat32)
    bounce = False
    address = status = date = ''
    number = 0
    attached = possible = False
    recipients = set(addresses(msg.get_all('To', [])))
    for part in msg.walk():
        ctype = part.get_content_type()
        if ctype == 'message/delivery-status':
            blocks = part.get_payload()
            if not isinstance(blocks, list) or not blocks:
                continue
            bounce = True
            address = ''
            final = first(blocks, 'Final-Recipient')
            if ';' in final:
                a = final.split(';', 1)[1].strip()
                if len(a) >= 3:
                    address = a[:-1] if a.endswith('>') else a
                    address = address[1:] if address.startswith('<') else address
            status = first(blocks, 'Status')
            generic = re.fullmatch(r'([245])\.0\.0', status)
            diag = first(blocks, 'Diagnostic-Code')
            if generic and ';' in diag and diag.split(';', 1)[0].strip().lower() == 'smtp':
                m = CODE.search(diag.split(';', 1)[1])
                if m and m.group(1) == generic.group(1):
                    status = m.group(0)
        elif ctype in ('message/rfc822', 'text/rfc822-headers'):
            if ctype == 'message/rfc822':
                payload = part.get_payload()
                original = payload[0] if isinstance(payload, list) and payload else None
            else:
                original = email.parser.HeaderParser(policy=policy.compat32).parsestr(
                    part.get_payload(decode=True).decode('utf-8', 'replace'))
            if original is None:
                continue
            attached = True
            senders = addresses(original.get_all('From', []) + original.get_all('Sender', []) +
                                original.get_all('Return-Path', []))
            if not recipients.intersection(senders):
                continue
            possible = True
            if not address:
                to = email.utils.getaddresses([str(v) for v in original.get_all('To', [])])
                if to:
                    address = to[0][1].strip()
            mid = ' '.join(str(original.get('X-Mailing-Id', '')).split())
            if '-' in mid:
                date, rest = mid.split('-', 1)
                number = int(rest) if re.fullmatch(r'[+-]?\d+', rest) else 0
    return [path.rsplit('/', 1)[-1], str(int(bounce)), address, status, date, str(number), str(int(attached)),
            str(int(possible))]


for p in sys.argv[1:]:
    print('\t'.join(read(p)))
