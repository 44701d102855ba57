#!/usr/bin/env bash
# Every mail once through the real Postfix, which delivers one Maildir file
# per envelope recipient of the BBS domain (X-Original-To: on top):
#
# - A mail To: harald, Cc: jonas and Bcc: ingrid.larsen and a list mail
#   for jonas (its To: the list's address) reach each user exactly once,
#   over three runs of `tollpost -in`, and leave the inbox.
# - A mail for an unknown user goes back (BounceB) from the null sender,
#   and arrives at its sender with its lines as they were: one line of the
#   return for each line of the text, the returned mail's lines among them.
# - A mail for an unknown user from a forged sender goes back too; Postfix
#   cannot deliver that return and, as it came from <>, reports it to
#   postmaster: nothing comes back into the inbox, and nothing is returned
#   twice.
#
# Usage: postfix_once.sh BINDIR
set -u
source "$(dirname "$0")/postfix.sh"
e2e_begin "$@"
pf_configure
pf_start
gate_install

printf 'Harald Sysop, harald\nJonas Attach, jonas\nIngrid Larsen\n' >"$E2E_GATE/users/userfile"
gate_configure "$PF_BBS_DOMAIN" "$PF_BBS_MAILDIR/new" queue "Accept $PF_BBS_DOMAIN areas/email \$" \
  "FileA = files" BounceB

bbs=$PF_BBS_DOMAIN
joe=joe@$E2E_REMOTE
{
  printf 'From: Joe Internet <%s>\nTo: harald@%s\nCc: jonas@%s\n' "$joe" "$bbs" "$bbs"
  printf 'Subject: For three\nDate: Mon, 21 Dec 2026 10:20:30 +0000\n\nHello all three.\n'
} | smtp_send "$joe" "harald@$bbs" "jonas@$bbs" "ingrid.larsen@$bbs" ||
  e2e_fail "Postfix did not accept the mail for three"
list=list@$E2E_REMOTE
{
  printf 'From: Someone <someone@%s>\nTo: The List <%s>\nList-Id: <list.%s>\nPrecedence: list\n' \
    "$E2E_REMOTE" "$list" "$E2E_REMOTE"
  printf 'Subject: [list] News\nDate: Mon, 21 Dec 2026 10:21:00 +0000\n\nList news.\n'
} | smtp_send "owner-list@$E2E_REMOTE" "jonas@$bbs" || e2e_fail "Postfix did not accept the list mail"
{
  printf 'From: %s\nTo: ghost@%s\nSubject: Nobody here\nDate: Mon, 21 Dec 2026 10:22:00 +0000\n\n' "$joe" "$bbs"
  printf 'First line.\nSecond line.\n\nLast line.\n'
} | smtp_send "$joe" "ghost@$bbs" || e2e_fail "Postfix did not accept the mail for ghost"
forged=liar@$PF_FORGED_DOMAIN
printf 'From: %s\nTo: phantom@%s\nSubject: Forged\n\nFrom nowhere.\n' "$forged" "$bbs" |
  smtp_send "$forged" "phantom@$bbs" || e2e_fail "Postfix did not accept the forged mail"
maildir_wait "$PF_BBS_MAILDIR" 6
pf_wait_idle

for run in 1 2 3; do
  tollpost_ok -in -l
  pf_wait_idle
done
[ "$(maildir_count "$PF_BBS_MAILDIR")" = 0 ] || e2e_fail "the inbox still holds: $(ls "$PF_BBS_MAILDIR/new" | tr '\n' ' ')"

area=$E2E_GATE/areas/email
"$E2E_BIN/msgbase" list "$area" | sed -E 's/^[0-9]+ [^"]*//; s/ [0-9-]+ [0-9:]+$//' | sort >list ||
  e2e_fail "msgbase list"
cat >want <<EOF
"$joe" "Harald Sysop" "For three"
"$joe" "Ingrid Larsen" "For three"
"$joe" "Jonas Attach" "For three"
"someone@$E2E_REMOTE" "Jonas Attach" "[list] News"
EOF
expect_same want list "each user did not get each mail exactly once"

# The returns: one to Joe, from <>, its lines intact; the one to the
# forged sender ends at postmaster, and nothing came back into the inbox.
maildir_wait "$PF_INTERNET_MAILDIR" 1
maildir_wait "$PF_POSTMASTER_MAILDIR" 1
pf_wait_idle
[ "$(maildir_count "$PF_INTERNET_MAILDIR")" = 1 ] || e2e_fail "Joe got $(maildir_count "$PF_INTERNET_MAILDIR") mails, not one return"
returned=$(maildir_files "$PF_INTERNET_MAILDIR")
[ "$(header_field "$returned" Return-Path)" = "<>" ] ||
  e2e_fail "the return is not from <>: $(header_field "$returned" Return-Path)"
[ "$(header_field "$returned" X-Original-To)" = "$joe" ] || e2e_fail "the return did not go to Joe"
mail_body "$returned" >body
! grep -q $'\r' body || e2e_fail "the return holds carriage returns"
for line in "Unknown or Illegal user: ghost@$bbs" "Subject: Nobody here" "First line." "Second line." "Last line."; do
  expect_line body "$line"
done
[ "$(grep -c . body)" -ge 8 ] || { cat -A body >&2; e2e_fail "the return's lines were run together"; }
[ "$(maildir_count "$PF_POSTMASTER_MAILDIR")" = 1 ] || e2e_fail "postmaster got $(maildir_count "$PF_POSTMASTER_MAILDIR") mails"
grep -q "liar@$PF_FORGED_DOMAIN" "$(maildir_files "$PF_POSTMASTER_MAILDIR")" ||
  e2e_fail "postmaster's mail is not the undeliverable return"
[ "$(pf_queue_count deferred hold)" = 0 ] || { pf_queue >&2; e2e_fail "mail waits in Postfix's queue"; }
[ "$(ls "$PF_HANDED" | grep -c 'args$')" = 2 ] || e2e_fail "sendmail was not started exactly twice (two returns)"
for f in "$PF_HANDED"/*.args; do
  printf '%s\n' -t -i -f '<>' >want
  expect_same want "$f" "a return was not handed over from the null sender"
done
echo "e2e: through Postfix, every mail once to each envelope recipient over three runs; returns from <> that never come back"
