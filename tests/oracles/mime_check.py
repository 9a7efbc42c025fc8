"""Reads mail messages with Python's email package (policy=default) and prints what it
finds, one fact a line, for the C++ tests to compare:

  defects <count> <names>        all defects of all parts
  header <name> <json value>     decoded unstructured headers
  addr <header> <json name> <json address>
  part <depth> <content type> <sorted parameters without boundary and charset>
  cid <id> / filename <json> / disposition <word>
  text <json text>               text parts (CR LF shown as LF)
  bytes <sha256>                 other leaf parts
  check <problem>                cid without part, Bcc header, bare CR or LF, long lines
"""
import email
import hashlib
import json
import re
import sys
from email import policy


def j(value):
    return json.dumps(value, ensure_ascii=False)


def check(path):
    raw = open(path, 'rb').read()
    msg = email.message_from_bytes(raw, policy=policy.default)
    out = []
    defects = []
    for part in msg.walk():
        defects.extend(type(d).__name__ for d in part.defects)
        for name, value in part.items():
            defects.extend(type(d).__name__ for d in getattr(value, 'defects', ()))
    out.append('defects %d %s' % (len(defects), ','.join(sorted(set(defects)))))
    for name in ('Subject', 'Organization', 'X-Mailer', 'Sender', 'Message-ID', 'MIME-Version',
                 'X-Mailing-Id', 'Precedence', 'List-Unsubscribe', 'Return-Path'):
        if msg[name] is not None:
            out.append('header %s %s' % (name, j(str(msg[name]))))
    if msg['Date'] is not None:
        out.append('header Date %s' % j(msg['Date'].datetime.isoformat()))
    for name in ('From', 'Reply-To', 'To', 'Cc'):
        if msg[name] is not None:
            for a in msg[name].addresses:
                out.append('addr %s %s %s' % (name, j(a.display_name), j(a.addr_spec)))
    cids = set()
    html_refs = []

    def walk(part, depth):
        params = sorted((k, v) for k, v in part['content-type'].params.items()
                        if k not in ('boundary', 'charset')) if part['content-type'] else []
        out.append('part %d %s %s' % (depth, part.get_content_type(),
                                      ' '.join('%s=%s' % (k, v) for k, v in params)))
        if part.is_multipart():
            for sub in part.iter_parts():
                walk(sub, depth + 1)
            return
        if part['Content-ID'] is not None:
            cid = str(part['Content-ID']).strip().strip('<>')
            cids.add(cid)
            out.append('cid %s' % cid)
        if part.get_filename() is not None:
            out.append('filename %s' % j(part.get_filename()))
        if part.get_content_disposition() is not None:
            out.append('disposition %s' % part.get_content_disposition())
        if part.get_content_maintype() == 'text':
            text = part.get_content().replace('\r\n', '\n')
            out.append('text %s' % j(text))
            if part.get_content_subtype() == 'html':
                html_refs.extend(re.findall(r'cid:([^"\'\s>]+)', text))
        else:
            out.append('bytes %s' % hashlib.sha256(part.get_content()).hexdigest())

    walk(msg, 0)
    for ref in html_refs:
        if ref not in cids:
            out.append('check missing-cid %s' % ref)
    if msg['Bcc'] is not None or re.search(rb'(?im)^bcc:', raw.split(b'\r\n\r\n', 1)[0]):
        out.append('check bcc-header')
    if re.search(rb'[^\r]\n', raw) or re.search(rb'\r[^\n]', raw):
        out.append('check bare-line-end')
    for line in raw.split(b'\r\n'):
        if len(line) > 998:
            out.append('check line-over-998')
            break
    return '\n'.join(out) + '\n'


# Several files give their reports one after the other, each after a line "== <path>".
if len(sys.argv) == 2:
    sys.stdout.write(check(sys.argv[1]))
else:
    for name in sys.argv[1:]:
        sys.stdout.write('== %s\n' % name + check(name))
