#!/usr/bin/env bash
# Scanning out in MIME's form through the real sendmail 8: with Mime = yes,
# a BBS message of a Squish area written in CP437 (umlauts, a sharp s and
# box characters of single and double lines) with a file attached leaves
# with `tollpost -out`, handed to sendmail 8 on a pipe, and arrives in the
# local mailbox as a multipart/mixed mail.
#
# Python's email package reads the mail from the mailbox as a mail client
# would: its text part reads back as the same text in UTF-8, the letters
# and the box characters of the message as they were, and the attached
# file, a base64 part, decodes byte for byte. The mail that arrived reads
# back as the mail that was handed over.
#
# Usage: outbound_mime.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
command -v python3 >/dev/null 2>&1 || e2e_missing "python3 is not installed"
sm_configure mbox
gate_install
read_mail=$E2E_DIR/../outbound/read_mail.py

sender=juergen@$E2E_HOST
printf 'J\x81rgen M\x81ller, juergen\n' >"$E2E_GATE/users/userfile"
gate_configure "$E2E_HOST" inbox queue "Scan $E2E_HOST areas/email \$" "MyOrg = Tollpost End-to-End BBS" \
  "Mime = yes"

# 5000 bytes, every byte value among them.
attachment=$E2E_GATE/attach/plan.bin
e2e_bytes 5000 "$attachment"

# The message's text in CP437: u-umlaut, sharp s, a-umlaut, O-umlaut, and a
# box of single lines beside one of double lines.
printf 'Gr\x81\xE1e aus M\x81nchen, \x84rger gibt es nicht.\n\x99l und K\x84se.\n' >text.cp437
printf '\xDA\xC4\xC4\xC4\xBF \xC9\xCD\xCD\xCD\xBB\n\xB3 1 \xB3 \xBA 2 \xBA\n' >>text.cp437
printf '\xC0\xC4\xC4\xC4\xD9 \xC8\xCD\xCD\xCD\xBC\nDer Plan ist angeh\x84ngt.\n' >>text.cp437
gate_post --from "$(printf 'J\x81rgen M\x81ller')" \
  --to "root@$E2E_HOST" --subject 'attach\plan.bin' --attr file,local <text.cp437

tollpost_ok -out -v -l
grep -q 'SENDMAIL returned' "$E2E_WORK/tollpost.err" && {
  cat "$E2E_WORK/tollpost.err" >&2
  e2e_fail "sendmail 8 refused the mail"
}
[ -f "$SM_HANDED/1.mail" ] && [ ! -e "$SM_HANDED/2.args" ] || {
  ls -l "$SM_HANDED" >&2
  e2e_fail "sendmail was not started exactly once"
}
printf '%s\n' -t -i -f "$sender" >want.args
expect_same want.args "$SM_HANDED/1.args" "sendmail's arguments"

box=$SM_MAIL/root
[ "$(mbox_count "$box")" = 1 ] || e2e_fail "the mailbox of root does not hold one message"
[ "$(ls "$SM_MAIL")" = root ] || e2e_fail "mail went elsewhere: $(ls "$SM_MAIL" | tr '\n' ' ')"
[ -z "$(ls -A "$SM_QUEUE")" ] || e2e_fail "sendmail 8 left mail in its queue"
mail_header "$box" >header
for line in "Return-Path: <$sender>" "From: =?UTF-8?b?SsO8cmdlbiBNw7xsbGVy?= <$sender>" "Organization: Tollpost End-to-End BBS" \
  "Subject: plan.bin" "X-Mailer: Tollpost 1.11d" "MIME-Version: 1.0" "To: root@$E2E_HOST"; do
  expect_line header "$line"
done
grep -q '^Content-Type: multipart/mixed; boundary="' header ||
  { cat header >&2; e2e_fail "the mail is not multipart/mixed"; }
# sendmail 8 passes the 8-bit text part on as it is: the body arrives byte
# for byte as it was handed over.
mail_body "$box" | sed '$d' >body
mail_body "$SM_HANDED/1.mail" >handed.body
expect_same handed.body body "the body did not arrive as it was handed over"

# What Python's email package reads, from the mailbox and from the mail
# that was handed over (the mailbox's last empty line is the mailbox's).
sed '$d' "$box" >arrived.mail
python3 "$read_mail" arrived.mail Subject >arrived.read || e2e_fail "read_mail.py failed on the mailbox"
python3 "$read_mail" "$SM_HANDED/1.mail" Subject >handed.read || e2e_fail "read_mail.py failed"
expect_same handed.read arrived.read "the mail read back otherwise than it was handed over"

# The text: the message's lines in UTF-8, as Python's own CP437 table reads
# them, then the one empty line and the tear line that the plain
# composition writes after the same text.
python3 - text.cp437 "$attachment" arrived.read >check.out 2>&1 <<'PY' || {
import sys
text = open(sys.argv[1], 'rb').read().decode('cp437')
original = open(sys.argv[2], 'rb').read()
read = open(sys.argv[3], 'rb').read().decode('utf-8')
want_text = text + '\n' + '--- Tollpost 1.11d\n'
want = ('Subject=plan.bin\ntype=multipart/mixed\ncte=8bit\ntext=\n' + want_text + '<end>\n' +
        'file=plan.bin application/octet-stream ' + original.hex() + '\n')
if read != want:
    print('want:\n' + want[:2000] + '\ngot:\n' + read[:2000])
    sys.exit(1)
for letters in ('Grüße aus München, ärger', 'Öl und Käse', '┌───┐ ╔═══╗', '└───┘ ╚═══╝'):
    if letters not in read:
        print('no "%s" in the text' % letters)
        sys.exit(1)
PY
  cat check.out >&2
  e2e_fail "the text or the attachment did not read back as they were"
}

# The log, the message marked sent, and no file left in TMP.
grep -qF " sending From: $sender To: root@$E2E_HOST, pipe returns 0" "$E2E_GATE/Tollpost.Log" ||
  { cat "$E2E_GATE/Tollpost.Log" >&2; e2e_fail "no log line for the copy"; }
"$E2E_BIN/msgbase" list --raw "$E2E_GATE/areas/email" >list || e2e_fail "msgbase list"
LC_ALL=C grep -q '^1 [^ ]*sent[^ ]* "J.rgen M.ller" "root@'"$E2E_HOST"'" "plan.bin" ' list ||
  { cat list >&2; e2e_fail "the message is not marked sent"; }
[ -z "$(ls -A "$E2E_GATE/tmp")" ] || e2e_fail "files left in TMP: $(ls "$E2E_GATE/tmp")"
echo "e2e: a CP437 message reached the mailbox through sendmail 8 as UTF-8 MIME, its attachment whole"
