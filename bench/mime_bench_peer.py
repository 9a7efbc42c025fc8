"""Peer of mime_bench.cpp: Python's email package merging and building the same message.
Arguments: folder (with body.html, body.txt, a.png, b.png, report.pdf), recipients.
Prints the microseconds per recipient."""
import html as htmlmod
import os
import sys
import time
from email import policy
from email.message import EmailMessage

folder, count = sys.argv[1], int(sys.argv[2])
body_html = open(os.path.join(folder, 'body.html'), encoding='utf-8').read()
body_text = open(os.path.join(folder, 'body.txt'), encoding='utf-8').read()


def merge(text, values, escape):
    for k, v in values.items():
        text = text.replace('%%' + k + '%%', htmlmod.escape(v) if escape else v)
    return text


start = time.perf_counter()
for i in range(count):
    values = {'EMAIL': 'user%d@example.org' % i, 'FIRSTNAME': 'Jörg', 'LASTNAME': 'Müller%d' % i,
              'FULLNAME': 'Jörg Müller%d' % i}
    msg = EmailMessage(policy=policy.SMTP)
    msg['From'] = 'Vorn Newsletter <news@example.org>'
    msg['To'] = '%s <%s>' % (values['FULLNAME'], values['EMAIL'])
    msg['Subject'] = merge('Grüße an %%FIRSTNAME%%', values, False)
    msg['X-Mailer'] = 'Vorn Mailer beta'
    msg.set_content(merge(body_text, values, False), cte='quoted-printable')
    html = merge(body_html, values, True).replace('src="a.png"', 'src="cid:a1@x"').replace('src="b.png"', 'src="cid:b2@x"')
    msg.add_alternative(html, subtype='html', cte='quoted-printable')
    related = msg.get_payload()[1]
    for name, cid in (('a.png', '<a1@x>'), ('b.png', '<b2@x>')):
        with open(os.path.join(folder, name), 'rb') as f:
            related.add_related(f.read(), maintype='image', subtype='png', cid=cid, filename=name)
    with open(os.path.join(folder, 'report.pdf'), 'rb') as f:
        msg.add_attachment(f.read(), maintype='application', subtype='pdf', filename='report.pdf')
    data = msg.as_bytes()
elapsed = time.perf_counter() - start
print('%.1f' % (elapsed / count * 1e6))
