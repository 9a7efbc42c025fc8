"""Reads delivery-status reports with Python's email package and prints, one line per file,
TAB-separated: file name, bounce (0/1), bounced address, status code, X-Mailing-Id date,
X-Mailing-Id number, original attached (0/1), original sent by a recipient of the report (0/1),
and every bounced recipient as "address status" joined by ",".

A recipient block (one with Final-Recipient, Original-Recipient, Action or Status; within a
block, a Final-Recipient or Original-Recipient met again begins the next recipient) is bounced
when the first word of its Action (comments off, any case) is "failed" or "delayed"; not when it
is "delivered", "relayed" or "expanded"; without an Action or with any other word, when its
Status is no 2.x.x. Its address is Original-Recipient's
when of type rfc822, else Final-Recipient's when of type rfc822 or untyped (angle brackets off),
each only when it looks like an address, else, when it is the report's only block, the first To
address of an original sent by a recipient of the report; a block without an address is left
out. A report is a bounce when it has at least one bounced recipient; the address and status
columns are the first one's. The status is the first RFC 3463 code in Status (comments off);
without one, the code of an "smtp;" Diagnostic-Code's reply (of the reply code's class); a
generic "c.0.0" is replaced by the code of the same class in an "smtp;" Diagnostic-Code."""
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


ADDRESS = re.compile(r'[^\s<>,;()\\"\[\]\x00-\x1f\x7f]+@[^\s<>,;()\\"\[\]\x00-\x1f\x7f@]+')


def reported(value, types):
    value = ' '.join(str(value or '').split())
    kind, a = value.split(';', 1) if ';' in value else ('', value)
    if kind.strip().lower() not in types:
        return ''
    a = a.strip()
    a = a[:-1] if a.endswith('>') else a
    a = a[1:] if a.startswith('<') else a
    return a if ADDRESS.fullmatch(a) else ''


def recipient_fields(block):
    """The recipients of a block, each as its fields by lower-case name (the first of a name
    wins): a Final-Recipient or Original-Recipient met again begins the next recipient."""
    out, current = [], {}
    for name, value in block.items():
        key = name.lower()
        if key in ('final-recipient', 'original-recipient') and key in current:
            out.append(current)
            current = {}
        current.setdefault(key, value)
    out.append(current)
    return out


def uncommented(value):
    out, depth, i = '', 0, 0
    while i < len(value):
        c = value[i]
        if depth:
            if c == '\\':
                i += 1
            elif c == '(':
                depth += 1
            elif c == ')':
                depth -= 1
        elif c == '(':
            depth, out = 1, out + ' '
        else:
            out += c
        i += 1
    return out


def smtp_code(diag):
    if ';' not in diag or diag.split(';', 1)[0].strip().lower() != 'smtp':
        return ''
    reply = diag.split(';', 1)[1].strip()
    m = CODE.search(reply)
    if not m or (re.match(r'[2-5]\d\d', reply) and reply[0] != m.group(1)):
        return ''
    return m.group(0)


def read(path):
    msg = email.message_from_binary_file(open(path, 'rb'), policy=policy.compat32)
    date = ''
    number = 0
    attached = possible = False
    original_to = ''
    groups = []
    recipients = set(addresses(msg.get_all('To', [])))
    for part in msg.walk():
        ctype = part.get_content_type()
        if ctype == 'message/delivery-status':
            blocks = part.get_payload()
            if not isinstance(blocks, list) or not blocks:
                continue
            groups = []
            for b in (r for block in blocks for r in recipient_fields(block)):
                if not any(n in b for n in ('final-recipient', 'original-recipient', 'action', 'status')):
                    continue
                address = (reported(b.get('original-recipient'), ('rfc822',)) or
                           reported(b.get('final-recipient'), ('rfc822', '')))
                action = (uncommented(str(b.get('action') or '')).split() or [''])[0].lower()
                action = re.split(r'[;,]', action)[0]
                m = CODE.search(uncommented(str(b.get('status') or '')))
                status = m.group(0) if m else ''
                diag = ' '.join(str(b.get('diagnostic-code') or '').split())
                detail = smtp_code(diag)
                if not status or (re.fullmatch(r'([245])\.0\.0', status) and detail[:1] == status[0]):
                    status = detail or status
                groups.append((address, action, status))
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
            to = email.utils.getaddresses([str(v) for v in original.get_all('To', [])])
            if to and not original_to:
                original_to = to[0][1].strip()
            mid = ' '.join(str(original.get('X-Mailing-Id', '')).split())
            if '-' in mid:
                date, rest = mid.split('-', 1)
                number = int(rest) if re.fullmatch(r'[+-]?\d+', rest) else 0
    bounced = []
    for address, action, status in groups:
        if action in ('delivered', 'relayed', 'expanded') or (
                action not in ('failed', 'delayed') and status.startswith('2')):
            continue
        if not address and len(groups) == 1:
            address = original_to
        if address:
            bounced.append((address, status))
    first = bounced[0] if bounced else ('', '')
    return [path.rsplit('/', 1)[-1], str(int(bool(bounced))), first[0], first[1], date, str(number),
            str(int(attached)), str(int(possible)), ','.join('%s %s' % b for b in bounced)]


for p in sys.argv[1:]:
    print('\t'.join(read(p)))
