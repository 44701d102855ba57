#!/usr/bin/env bash
# Scanning out through the real sendmail 8: two BBS messages of a Squish
# area leave with `tollpost -out`, handed to sendmail 8 on a pipe, and
# arrive in the local mailboxes.
#
# - A message with an attached file arrives with the header the gateway
#   wrote and its body byte for byte (a line of a single "." included), and
#   Debian's uudecode restores the file from the mailbox byte for byte.
# - A message whose text opens with a To:/Cc:/Bcc: block reaches each of
#   its four addressees exactly once: the first copy is handed to sendmail,
#   which delivers it to every address of the block (and drops the Bcc:
#   line); the other copies are not piped.
#
# Usage: outbound.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
sm_configure mbox
gate_install

sender=sysop@$E2E_HOST
printf 'Sys Op, sysop\n' >"$E2E_GATE/users/userfile"
gate_configure "$E2E_HOST" inbox queue "Scan $E2E_HOST areas/email \$" "MyOrg = Tollpost End-to-End BBS"

# 914 bytes, every byte value among them: twenty lines of 45 bytes and a
# last line of 14, whose length character is ".".
attachment=$E2E_GATE/attach/photo.bin
e2e_bytes 914 "$attachment"

printf 'Hello,\n.\nthe picture is attached.\n' |
  gate_post --from "Sys Op" --to "root@$E2E_HOST" --subject 'attach\photo.bin' --attr file,local
printf 'To: alice@%s, bob@%s\nCc: carol@%s\nBcc: dave@%s\n\nSee you all at eight.\n' \
  "$E2E_HOST" "$E2E_HOST" "$E2E_HOST" "$E2E_HOST" |
  gate_post --from "Sys Op" --to "alice" --subject "Meeting" --attr local

tollpost_ok -out -v -l
grep -q 'SENDMAIL returned' "$E2E_WORK/tollpost.err" && {
  cat "$E2E_WORK/tollpost.err" >&2
  e2e_fail "sendmail 8 refused a mail"
}

# What the gateway handed over: two mails, with sendmail's arguments.
[ -f "$SM_HANDED/2.mail" ] && [ ! -e "$SM_HANDED/3.args" ] || {
  ls -l "$SM_HANDED" >&2
  e2e_fail "sendmail was not started exactly twice"
}
for n in 1 2; do
  printf '%s\n' -t -i -f "$sender" >want.args
  expect_same want.args "$SM_HANDED/$n.args" "sendmail's arguments of mail $n"
done

# The mail with the attachment.
box=$SM_MAIL/root
[ "$(mbox_count "$box")" = 1 ] || e2e_fail "the mailbox of root does not hold one message"
mail_header "$box" >header
sed -n '1p' "$box" | grep -q "^From $sender " || e2e_fail "envelope sender: $(sed -n 1p "$box")"
expect_line header "Return-Path: <$sender>"
for line in "From: Sys Op <$sender>" "Organization: Tollpost End-to-End BBS" "Subject: photo.bin" \
  "X-Mailer: Tollpost 1.11d" "To: root@$E2E_HOST"; do
  expect_line header "$line"
done
mail_header "$SM_HANDED/1.mail" >handed.header
# sendmail 8 keeps the Full-Name: line for itself (the sender's full name)
# and writes it into no header; every other line arrives as it was handed.
expect_line handed.header "Full-Name: Sys Op"
grep -v '^Full-Name: ' handed.header | while IFS= read -r line; do
  expect_line header "$line"
done || exit 1
mail_body "$box" | sed '$d' >body  # the empty line that ends it in the mailbox
mail_body "$SM_HANDED/1.mail" >handed.body
expect_same handed.body body "the body did not arrive as it was handed over"
expect_line body "."
expect_line body "the picture is attached."
expect_line body "begin 644 photo.bin"
expect_line body "--- Tollpost 1.11d"
(cd "$E2E_WORK" && uudecode -o photo.out "$box") || e2e_fail "uudecode failed on the mailbox"
expect_same "$attachment" "$E2E_WORK/photo.out" "uudecode did not restore the attached file"

# The mail with the address block: once to each addressee, no Bcc: line.
for who in alice bob carol dave; do
  [ "$(mbox_count "$SM_MAIL/$who")" = 1 ] ||
    e2e_fail "the mailbox of $who holds $(mbox_count "$SM_MAIL/$who") messages, not 1"
  mail_header "$SM_MAIL/$who" >header.$who
  expect_line header.$who "To: alice@$E2E_HOST, bob@$E2E_HOST"
  expect_line header.$who "Cc: carol@$E2E_HOST"
  expect_line header.$who "Subject: Meeting"
  grep -qi '^Bcc:' header.$who && e2e_fail "$who got the Bcc: line"
  mail_body "$SM_MAIL/$who" >body.$who
  expect_line body.$who "See you all at eight."
done
[ "$(ls "$SM_MAIL")" = "$(printf 'alice\nbob\ncarol\ndave\nroot')" ] ||
  e2e_fail "mail went elsewhere: $(ls "$SM_MAIL" | tr '\n' ' ')"
[ -z "$(ls -A "$SM_QUEUE")" ] || e2e_fail "sendmail 8 left mail in its queue"

# The log, the area afterwards, and no transit file left behind.
log=$E2E_GATE/Tollpost.Log
for to in root alice; do
  grep -qF " sending From: $sender To: $to@$E2E_HOST, pipe returns 0" "$log" ||
    { cat "$log" >&2; e2e_fail "no log line for the copy to $to"; }
done
for to in bob carol dave; do
  grep -qF " sending From: $sender To: $to@$E2E_HOST, in the first copy" "$log" ||
    { cat "$log" >&2; e2e_fail "no log line for the copy to $to"; }
done
"$E2E_BIN/msgbase" list "$E2E_GATE/areas/email" >list || e2e_fail "msgbase list"
grep -q '^1 [^ ]*sent[^ ]* "Sys Op" "root@'"$E2E_HOST"'" "photo.bin" ' list &&
  grep -q '^2 [^ ]*sent[^ ]* "Sys Op" "alice" "Meeting" ' list || {
  cat list >&2
  e2e_fail "the messages are not marked sent"
}
[ -z "$(ls -A "$E2E_GATE/tmp")" ] || e2e_fail "files left in TMP: $(ls "$E2E_GATE/tmp")"
echo "e2e: two BBS messages reached five mailboxes through sendmail 8, the attachment whole"
