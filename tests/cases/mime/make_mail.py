# Writes the MIME mails of the mime cases into the inbox folder, built with
# Python's email package and its encoders so that they are the forms mail
# programs send.
#
#   python3 make_mail.py FOLDER NAME...   one file FOLDER/NAME.mail for each NAME
import base64
import os
import quopri
import sys

HEAD = ("From: =?UTF-8?Q?J=C3=B6rg_M=C3=BCller?= <joerg@example.org>\n"
        "To: joe_user@bbs.example\n"
        "Date: Tue, 5 Mar 1996 14:07:00 +0100\n")


def b64(data):
    text = base64.encodebytes(data).decode("ascii")
    return text


def qp(text):
    return quopri.encodestring(text.encode("utf-8")).decode("ascii")


def pdf():
    return b"%PDF-1.4\n" + bytes((i * 7 + 3) % 256 for i in range(4000)) + b"\n%%EOF\n"


def png():
    return b"\x89PNG\r\n\x1a\n" + bytes((i * 13 + 5) % 256 for i in range(1500))


MAILS = {
    # multipart/alternative: quoted-printable UTF-8 plain text, base64 HTML.
    "alternative": HEAD + "Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=\nMIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
    "This is a multi-part message in MIME format.\n"
    "--alt\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
    + qp("Hallo Joe,\n\nGrüße aus Köln – das Café öffnet um 8 Uhr, und die Straße ist "
         "gesperrt, weil dort die Bäume geschnitten werden.\n\nJörg\n")
    + "--alt\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
    + b64("<html><body><p>Hallo Joe,</p><p>Grüße aus Köln</p></body></html>\n".encode("utf-8"))
    + "--alt--\n",
    # HTML only.
    "html_only": HEAD + "Subject: Newsletter\nMIME-Version: 1.0\n"
    "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
    + qp("<html><head><title>News</title><style>p {color: red}</style></head><body>"
         "<h1>March &amp; April</h1><p>The caf&eacute; opens at <b>8</b>.<br>Bring a friend.</p>"
         "<ul><li>Tea</li><li>Cake</li></ul>"
         "<p>Read <a href=\"https://example.org/news\">the whole story</a> online.</p>"
         "<script>track()</script></body></html>\n"),
    # base64 text/plain in ISO-8859-1, subject in ISO-8859-1 (Q).
    "latin1_base64": HEAD + "Subject: =?ISO-8859-1?Q?M=FCnchen_=E0_la_carte?=\nMIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=ISO-8859-1\nContent-Transfer-Encoding: base64\n\n"
    + b64("Grüße aus München, à bientôt.\r\n".encode("latin-1")),
    # Subject in UTF-8 Q words over two lines; 7bit ASCII text.
    "subject_q": HEAD + "Subject: =?utf-8?q?Re=3A_=C3=9Cber_die?=\n =?utf-8?q?_Stra=C3=9Fe?=\n"
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
    "Content-Transfer-Encoding: 7bit\n\nPlain words.\n",
    # A PDF and an image attached.
    "attached": HEAD + "Subject: The report\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\n\n"
    "--mix\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n"
    "The report and a photo.\n"
    "--mix\nContent-Type: application/pdf; name=\"report.pdf\"\n"
    "Content-Disposition: attachment; filename=\"report.pdf\"\nContent-Transfer-Encoding: base64\n\n"
    + b64(pdf())
    + "--mix\nContent-Type: image/png; name=\"photo.png\"\n"
    "Content-Disposition: inline; filename=\"photo.png\"\nContent-Transfer-Encoding: base64\n\n"
    + b64(png()) + "--mix--\n",
    # Nested multipart/mixed holding a forwarded message.
    "forwarded": HEAD + "Subject: Fwd: Meeting\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
    "--outer\nContent-Type: text/plain; charset=utf-8\n\nSee the message below.\n"
    "--outer\nContent-Type: multipart/mixed; boundary=\"inner\"\n\n"
    "--inner\nContent-Type: message/rfc822\n\n"
    "From: Anna <anna@example.net>\nSubject: Meeting\nDate: Mon, 4 Mar 1996 09:00:00 +0100\n\n"
    "We meet at ten.\n"
    "--inner--\n--outer--\n",
    # An attachment alone.
    "attachment_only": HEAD + "Subject: scan\nMIME-Version: 1.0\n"
    "Content-Type: application/pdf; name=\"scan.pdf\"\nContent-Transfer-Encoding: base64\n\n"
    + b64(pdf()),
    # No MIME-Version: tossed as it always was, encoded word and 8-bit bytes as they are.
    "not_mime": HEAD + "Subject: =?utf-8?q?old?= style\n\nGr\xfc\xdfe as bytes.\n",
    # A text of 200,000 decoded bytes in quoted-printable: it is split into parts.
    "long_text": HEAD + "Subject: Long\nMIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
    + qp("".join("Zeile %05d: Grüße, das ist eine Zeile von genau achtzig Bytes Länge .......\n"
                 % n for n in range(2500))),
    # One mail for every character set of the BBS side.
    "charsets": HEAD + "Subject: =?utf-8?q?K=C3=B6ln_=E2=82=AC_=D0=9F=D1=80=D0=B8=D0=B2=D0=B5=D1=82?=\n"
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n\n"
    + qp("Köln, 5 € – Привет – ─═│\n"),
    # Mail programs that leave MIME-Version out: a multipart, base64 text,
    # quoted-printable Latin-1, a forwarded message alone, an attachment alone.
    "no_version_multipart": HEAD + "Subject: no version, multipart\n"
    "Content-Type: multipart/mixed; boundary=\"nv\"\n\n"
    "--nv\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
    + b64("Grüße aus der Mischung.\n".encode("utf-8"))
    + "--nv\nContent-Type: image/png; name=\"dot.png\"\nContent-Transfer-Encoding: base64\n\n"
    + b64(png()) + "--nv--\n",
    "no_version_base64": HEAD + "Subject: no version, base64\nContent-Transfer-Encoding: base64\n\n"
    + b64(b"Only base64, no MIME-Version.\n"),
    "no_version_qp": HEAD + "Subject: no version, quoted-printable\n"
    "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
    "M=FCnchen, Stra=DFe und Caf=E9.\n",
    "no_version_forwarded": HEAD + "Subject: no version, a message\nContent-Type: message/rfc822\n\n"
    "From: Anna <anna@example.net>\nSubject: Meeting\nDate: Mon, 4 Mar 1996 09:00:00 +0100\n\n"
    "We meet at ten.\n",
    "no_version_attachment": HEAD + "Subject: no version, an attachment\n"
    "Content-Type: text/plain; name=\"notes.txt\"\nContent-Disposition: attachment; filename=\"notes.txt\"\n\n"
    "the notes\n",
    # Content-Type without its subtype (RFC 2045: text/plain), on top and in a part.
    "type_without_subtype": HEAD + "Subject: type without subtype\nMIME-Version: 1.0\n"
    "Content-Type: text\nContent-Transfer-Encoding: quoted-printable\n\nSoft=\n break, no part.bin.\n",
    "part_type_without_subtype": HEAD + "Subject: a part without subtype\nMIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"p\"\n\n--p\nContent-Type: text\n\nThe text part.\n--p--\n",
    # The encoding fields with continuation lines, each of them.
    "encoding_fields": HEAD + "Subject: encoding fields\nMIME-Version: 1.0\n (produced by hand)\n"
    "Content-Type: multipart/alternative;\n\tboundary=\"folded\"\nX-Kept: stays where it is\n"
    "Content-Transfer-Encoding: 7bit\n\n--folded\nContent-Type: text/plain; charset=us-ascii\n\n"
    "Only the text.\n--folded\nContent-Type: text/html\n\n<p>Only the text.</p>\n--folded--\n",
    # Attachment names a host cannot show in CP437: RFC 2231 and RFC 2047 forms.
    "names": HEAD + "Subject: Preise\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"n\"\n\n"
    "--n\nContent-Type: text/plain\n\nDie Preise.\n"
    "--n\nContent-Type: text/csv\nContent-Disposition: attachment;\n"
    " filename*=utf-8''Preisliste%20f%C3%BCr%20M%C3%A4rz.csv\n\nWare;Preis\n"
    "--n\nContent-Type: text/csv; name=\"=?ISO-8859-1?Q?Pr=E4mien_=FCbersicht.csv?=\"\n"
    "Content-Disposition: attachment\n\nName;Summe\n"
    "--n\nContent-Type: application/octet-stream\nContent-Disposition: attachment;\n"
    " filename=\"=?UTF-8?B?5pel5pys6KqeLnR4dA==?=\"\n\nnihongo\n"
    "--n\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"a;b&c|d.dat\"\n\n"
    "data\n--n--\n",
}

folder = sys.argv[1]
for name in sys.argv[2:]:
    text = MAILS[name]
    with open(os.path.join(folder, name + ".mail"), "wb") as f:
        f.write(text.encode("latin-1"))
