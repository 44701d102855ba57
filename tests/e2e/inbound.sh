#!/usr/bin/env bash
# Scanning in what the real sendmail 8 delivered: three mails submitted with
# sendmail 8's own sendmail program are delivered by its local mailer into
# a Maildir, and `tollpost -in` with ServerI at the Maildir's new/ folder
# tosses them into a Squish area.
#
# - A mail to john.smith@ becomes a message to the BBS user John Smith,
#   with the sender, subject, date and text of the mail.
# - A mail to jsmith@ (John Smith's alias) carrying a file that Debian's
#   uuencode encoded reaches John Smith with the file's name as subject,
#   and the file is decoded into FileA byte for byte.
# - Both leave the inbox; a mail for someone the BBS does not know stays.
#
# Usage: inbound.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
sm_configure maildir
gate_install

printf 'John Smith, jsmith\n' >"$E2E_GATE/users/userfile"
gate_configure "$E2E_HOST" "$SM_MAILDIR/new" queue "Accept $E2E_HOST areas/email \$" "FileA = files"

# 3000 bytes, every byte value among them.
original=$E2E_WORK/report.bin
e2e_bytes 3000 "$original"

joe="joe@$E2E_REMOTE"
submit() {  # submit RECIPIENT: the mail on standard input
  sm_send -i -f "$joe" "$1" || e2e_fail "sendmail 8 did not accept the mail for $1"
}
{
  printf 'From: Joe Internet <%s>\nTo: john.smith@%s\n' "$joe" "$E2E_HOST"
  printf 'Subject: Greetings from the Internet\nDate: Mon, 21 Dec 2026 10:20:30 +0000\n\n'
  printf 'Hello John,\n.\nthis came through sendmail 8.\n'
} | submit "john.smith@$E2E_HOST"
{
  printf 'From: Joe Internet <%s>\nTo: jsmith@%s\n' "$joe" "$E2E_HOST"
  printf 'Subject: The report\nDate: Mon, 21 Dec 2026 11:00:00 +0000\n\n'
  printf 'The report is below.\n\n'
  (cd "$E2E_WORK" && uuencode report.bin <report.bin)
} | submit "jsmith@$E2E_HOST"
{
  printf 'From: Joe Internet <%s>\nTo: nobody.here@%s\n' "$joe" "$E2E_HOST"
  printf 'Subject: Lost\nDate: Mon, 21 Dec 2026 12:00:00 +0000\n\nFor no one.\n'
} | submit "nobody.here@$E2E_HOST"

set -- "$SM_MAILDIR"/new/*
[ $# -eq 3 ] && [ -f "$1" ] || e2e_fail "sendmail 8 did not deliver three mails into the Maildir"
unknown=$(grep -l '^To: nobody.here@' "$SM_MAILDIR"/new/*) || e2e_fail "the mail for nobody.here is missing"
cp "$unknown" "$E2E_WORK/unknown.before"

tollpost_ok -in -v -l

# The area: two messages for John Smith, from the sender's address.
area=$E2E_GATE/areas/email
"$E2E_BIN/msgbase" list "$area" >list || e2e_fail "msgbase list"
[ "$(wc -l <list)" = 2 ] || { cat list >&2; e2e_fail "the area does not hold two messages"; }
greet=$(grep -m1 '"Greetings from the Internet"' list | cut -d' ' -f1)
report=$(grep -m1 '"report.bin"' list | cut -d' ' -f1)
[ -n "$greet" ] && [ -n "$report" ] || { cat list >&2; e2e_fail "a mail is missing from the area"; }
grep -q "^$greet [^ ]* \"$joe\" \"John Smith\" \"Greetings from the Internet\" 2026-12-21 10:20:30\$" list &&
  grep -q "^$report [^ ]*file[^ ]* \"$joe\" \"John Smith\" \"report.bin\" 2026-12-21 11:00:00\$" list || {
  cat list >&2
  e2e_fail "the messages do not carry the mails' sender, user, subject and date"
}
"$E2E_BIN/msgbase" show "$area" "$greet" >greet.show || e2e_fail "msgbase show $greet"
sed -n '/^Text:$/,$p' greet.show >greet.text
for line in "Subject: Greetings from the Internet" "To: john.smith@$E2E_HOST" \
  "Return-Path: <$joe>" "Hello John," "." "this came through sendmail 8."; do
  expect_line greet.text "$line"
done
"$E2E_BIN/msgbase" show "$area" "$report" >report.show || e2e_fail "msgbase show $report"
expect_line report.show "The report is below."
encoded=$(cd "$E2E_WORK" && uuencode report.bin <report.bin | sed -n 2p)
grep -qF -e "begin 644 report.bin" -e "$encoded" report.show &&
  e2e_fail "the uuencoded lines reached the message text"

# The attachment, and the inbox afterwards.
expect_same "$original" "$E2E_GATE/files/report.bin" "the attached file was not decoded byte for byte"
set -- "$SM_MAILDIR"/new/*
[ $# -eq 1 ] && [ "$1" = "$unknown" ] || e2e_fail "the inbox holds: $(ls "$SM_MAILDIR/new" | tr '\n' ' ')"
expect_same "$E2E_WORK/unknown.before" "$unknown" "the mail for nobody.here was changed"
grep -qF 'User "nobody here" not found' "$E2E_WORK/tollpost.out" || {
  cat "$E2E_WORK/tollpost.out" >&2
  e2e_fail "tollpost did not say that nobody here is not found"
}
echo "e2e: sendmail 8 delivered three mails into a Maildir; two were tossed for John Smith, the file decoded"
