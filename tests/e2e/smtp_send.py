#!/usr/bin/env python3
"""Submits one mail by SMTP, as a mail program elsewhere would: the mail on
standard input (bytes as they are, but each line end becomes CR LF, and
smtplib doubles a leading dot), the envelope from the command line.

Usage: smtp_send.py [--host H] [--port N] [--helo NAME] SENDER RECIPIENT...
SENDER may be "<>" (the null sender of a delivery failure notice).

Exit code 0 when the server accepted the mail for every recipient; 1 when
it refused some recipients (each named on standard error, with the
server's reply) but took the mail for the others; 2 when it refused the
mail whole or could not be reached."""
import argparse
import re
import smtplib
import sys

parser = argparse.ArgumentParser()
parser.add_argument('--host', default='127.0.0.1')
parser.add_argument('--port', type=int, default=25)
parser.add_argument('--helo', default='client.remote.example.net')
parser.add_argument('sender')
parser.add_argument('recipients', nargs='+')
args = parser.parse_args()
sender = '' if args.sender == '<>' else args.sender
# Each line ends with CR LF on the wire, as RFC 5321 asks.
mail = re.sub(rb'\r?\n', b'\r\n', sys.stdin.buffer.read())
try:
    with smtplib.SMTP(args.host, args.port, local_hostname=args.helo, timeout=30) as smtp:
        refused = smtp.sendmail(sender, args.recipients, mail)
except smtplib.SMTPRecipientsRefused as e:
    for rcpt, (code, text) in e.recipients.items():
        print('smtp_send: %s refused: %d %s' % (rcpt, code, text.decode(errors='replace')), file=sys.stderr)
    sys.exit(2)
except smtplib.SMTPResponseException as e:
    print('smtp_send: refused: %d %s' % (e.smtp_code, e.smtp_error.decode(errors='replace')), file=sys.stderr)
    sys.exit(2)
except (OSError, smtplib.SMTPException) as e:
    print('smtp_send: %s' % e, file=sys.stderr)
    sys.exit(2)
for rcpt, (code, text) in refused.items():
    print('smtp_send: %s refused: %d %s' % (rcpt, code, text.decode(errors='replace')), file=sys.stderr)
sys.exit(1 if refused else 0)
