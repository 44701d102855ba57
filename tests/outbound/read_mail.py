#!/usr/bin/env python3
"""Reads one mail with Python's email package, as a mail client would, and
prints what it found: each header named on the command line (decoded), the
text part (decoded into Unicode, written as UTF-8) and, for each attachment,
its file name, its type and its decoded bytes in hexadecimal.

Usage: read_mail.py MAILFILE [HEADER...]; HEADER.addresses prints the
display names and addresses of an address header. A first line that is a copy
marker (byte 0xFE) or an envelope "From " line is passed over."""
import email
import email.policy
import sys

raw = open(sys.argv[1], 'rb').read()
if raw.startswith(b'\xfe') or raw.startswith(b'From '):
    raw = raw.split(b'\n', 1)[1]
mail = email.message_from_bytes(raw, policy=email.policy.default)
out = sys.stdout.buffer
for name in sys.argv[2:]:
    if name.endswith('.addresses'):
        # An address header as a mail program shows it: each display name
        # and address.
        field = mail.get(name[:-len('.addresses')])
        found = [(a.display_name, a.addr_spec) for a in field.addresses] if field else []
        out.write(('%s=%s\n' % (name, found)).encode('utf-8'))
        continue
    out.write(('%s=%s\n' % (name, mail.get(name, ''))).encode('utf-8'))
out.write(('type=%s\n' % mail.get_content_type()).encode())
for part in mail.walk():
    if part.is_multipart():
        continue
    if part.get_filename():
        out.write(('file=%s %s %s\n' % (part.get_filename(), part.get_content_type(),
                                        part.get_payload(decode=True).hex())).encode('utf-8'))
    elif part.get_content_type() == 'text/plain':
        out.write(('cte=%s\n' % part.get('Content-Transfer-Encoding')).encode())
        out.write(b'text=\n' + part.get_content().encode('utf-8') + b'<end>\n')
