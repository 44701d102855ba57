#!/usr/bin/env bash
# Delivery into the sendmail queue, taken up by the real sendmail 8:
# `tollpost -out` with Send = queue writes its entries into a queue folder
# without starting any program, and one queue run of sendmail 8
# (sendmail -q -v with QueueDirectory at that folder) delivers every entry
# into the local mailboxes, with the header lines the gateway queued and
# the body of its data file.
#
# - A message to root, whose text holds a line of a single ".".
# - A message whose To:/Cc:/Bcc: block names four addressees, under an
#   Organization: line of more than 127 bytes: four entries, each delivered
#   to its own addressee with the whole header line; the Bcc: line reaches
#   no one with its address (sendmail 8 empties it).
#
# The queue files belong to root (who runs this queue run) and are readable
# and writable by root alone; sendmail 8 sets aside a control file that is
# writable by group or others, and passes over one without its closing "."
# line.
#
# Usage: queue.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
sm_configure mbox
gate_install
queue=$E2E_GATE/queue
chmod 700 "$queue"

sender=sysop@$E2E_HOST
# The longest organisation a configuration line holds (127 characters).
org="Tollpost End-to-End BBS: the gateway's own test installation that queues its mail for sendmail 8 in one folder of its own"
[ ${#org} -eq 121 ] || e2e_fail "the organisation is ${#org} characters long"
printf 'Sys Op, sysop\n' >"$E2E_GATE/users/userfile"
gate_configure "$E2E_HOST" inbox "$queue" "Send = queue" "Scan $E2E_HOST areas/email \$" "MyOrg=$org"

printf 'Hello root,\n.\nthis waited in the queue.\n' |
  gate_post --from "Sys Op" --to "root@$E2E_HOST" --subject "Queued" --attr local
names=(annabel bartholomew cornelius dorothea)
printf 'To: %s@%s, %s@%s\nCc: %s@%s\nBcc: %s@%s\n\nFour of you, one block.\n' \
  annabel "$E2E_HOST" bartholomew "$E2E_HOST" cornelius "$E2E_HOST" dorothea "$E2E_HOST" |
  gate_post --from "Sys Op" --to "annabel" --subject "Block" --attr local

tollpost_ok -out -v -l
[ -z "$(ls -A "$SM_HANDED")" ] || e2e_fail "tollpost started sendmail with Send = queue"

# The entries: five control and data files, no transcript file, each
# belonging to root and open to root alone; each control file ends with ".".
cd "$queue" || exit 1
qfs=(qf*)
[ ${#qfs[@]} -eq 5 ] && [ -f "${qfs[0]}" ] || { ls -l >&2; e2e_fail "the queue does not hold five control files"; }
for qf in "${qfs[@]}"; do
  id=${qf#qf}
  [ -f "df$id" ] || e2e_fail "no data file df$id"
  [ ! -e "xf$id" ] || e2e_fail "transcript file xf$id left behind"
  for f in "$qf" "df$id"; do
    [ "$(stat -c '%U %a' "$f")" = "root 600" ] || e2e_fail "$f: $(stat -c '%U %a' "$f"), not root 600"
  done
  [ "$(tail -n 1 "$qf")" = "." ] || e2e_fail "$qf does not end with a line \".\""
done
[ "$(ls | grep -vc '^[qd]f')" = 0 ] || { ls -l >&2; e2e_fail "other files in the queue"; }
mkdir "$E2E_WORK/queued" && cp -p qf* df* "$E2E_WORK/queued/"
cd "$E2E_WORK" || exit 1

# ListQueue reports the five entries.
tollpost_ok -pq
[ "$(grep -c "^ Q From: $sender To: " "$E2E_WORK/tollpost.out")" = 5 ] || {
  cat "$E2E_WORK/tollpost.out" >&2
  e2e_fail "tollpost -pq does not list five entries"
}

sm_queue_run "$queue" >queue-run.out 2>&1
rc=$?
[ -z "$(ls -A "$queue")" ] || {
  cat queue-run.out >&2
  ls -l "$queue" >&2
  e2e_fail "the queue run of sendmail 8 left entries in the queue (exit code $rc)"
}

# Every entry in its mailbox, for its own recipient, from the envelope's
# sender: the header lines of its control file, unfolded (sendmail 8 folds
# a long To: line after its commas), but for the Return-path and the
# Full-name, which sendmail 8 keeps for itself and writes into no header;
# the body byte for byte as its data file holds it.
unfold() {  # header lines, each with its continuation lines, blanks collapsed
  awk '/^[ \t]/ { sub(/^[ \t]+/, ""); h = h " " $0; next }
       { if (n++) print h; h = $0 }
       END { if (n) print h }' | tr -s ' \t' ' '
}
for qf in "$E2E_WORK"/queued/qf*; do
  id=${qf##*/qf}
  to=$(sed -n 's/^R<\(.*\)>$/\1/p' "$qf")
  user=${to%@"$E2E_HOST"}
  [ -n "$user" ] && [ "$user" != "$to" ] || e2e_fail "$qf has no local recipient"
  box=$SM_MAIL/$user
  [ "$(mbox_count "$box")" = 1 ] || e2e_fail "the mailbox of $user holds $(mbox_count "$box") messages, not 1"
  sed -n 1p "$box" | grep -q "^From $sender " || e2e_fail "envelope sender for $user: $(sed -n 1p "$box")"
  mail_header "$box" | unfold >header.$user
  sed -n '/^H/,/^R/p' "$qf" | sed -e '$d' -e 's/^H//' | unfold |
    grep -viE '^(Return-path|Full-name|Bcc):' >queued.$user
  while IFS= read -r line; do expect_line header.$user "$line"; done <queued.$user || exit 1
  expect_line header.$user "From: Sys Op <$sender>"
  mail_body "$box" | sed '$d' >body.$user
  expect_same "$E2E_WORK/queued/df$id" body.$user "the body of $user's mail is not its data file"
done
expect_line body.root "."
expect_line body.root "this waited in the queue."
expect_line header.root "Organization: $org"
for n in "${names[@]}"; do
  expect_line "header.$n" "Organization: $org"
  expect_line "header.$n" "To: annabel@$E2E_HOST, bartholomew@$E2E_HOST"
  expect_line "header.$n" "Cc: cornelius@$E2E_HOST"
  expect_line "header.$n" "Subject: Block"
  grep -qi '^Bcc:.*dorothea' "header.$n" && e2e_fail "$n sees the Bcc: address"
  expect_line "body.$n" "Four of you, one block."
done
[ "$(ls "$SM_MAIL" | wc -l)" = 5 ] || e2e_fail "mail went elsewhere: $(ls "$SM_MAIL" | tr '\n' ' ')"
echo "e2e: five entries that the gateway queued were delivered by one queue run of sendmail 8"
