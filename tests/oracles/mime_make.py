"""Builds a message with Python's email package (policy=default) and writes its bytes to
the file named by the first argument: text and HTML alternatives, an inline image related
to the HTML, an attachment with a long non-ASCII name, a Latin-1 text part, a non-ASCII
subject and display names. The C++ reader test checks what it reads against these values."""
import sys
from email.message import EmailMessage
from email.headerregistry import Address
from email import policy

msg = EmailMessage(policy=policy.SMTP)
msg['Subject'] = 'Grüße aus Köln – ein ziemlich langer Betreff, der gefaltet werden muss, damit er passt'
msg['From'] = Address('Jörg Müller', 'joerg', 'example.org')
msg['To'] = (Address('Tom & Jerry', 'tj', 'example.com'), Address('', 'plain', 'example.com'),
             Address('Last, First', 'lf', 'example.com'))
msg['Date'] = 'Tue, 01 Dec 2026 10:20:30 +0100'
msg['Message-ID'] = '<abc.123@example.org>'
msg['X-Mailer'] = 'Oracle'
msg['X-Mailing-Id'] = '20261201-7'
msg.set_content('Hallo Jörg,\nzweite Zeile\n')
msg.add_alternative('<p>Hallo <img src="cid:img1@x"></p>\n', subtype='html')
html = msg.get_payload()[1]
html.add_related(b'\x89PNG\r\n\x1a\n' + bytes(range(256)), maintype='image', subtype='png', cid='<img1@x>',
                 filename='bild.png')
msg.add_attachment(b'%PDF-1.4\n' + bytes(range(256)) * 3, maintype='application', subtype='pdf',
                   filename='Übersicht der Jahresergebnisse für das Geschäftsjahr 2026 (endgültig).pdf')
latin = EmailMessage(policy=policy.SMTP)
latin.set_content('Caf\xe9 cr\xe8me\n'.encode('latin-1'), maintype='text', subtype='plain', cte='quoted-printable')
latin.replace_header('Content-Type', 'text/plain; charset="iso-8859-1"')
msg.attach(latin)
open(sys.argv[1], 'wb').write(msg.as_bytes())
