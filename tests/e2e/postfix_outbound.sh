#!/usr/bin/env bash
# Outbound mail through the real Postfix's sendmail, as a mail program
# reads it, and a writer who hears of mail refused for too long:
#
# - A message of Ingrid Larsen (no alias: her Internet name is
#   ingrid.larsen) arrives at its address elsewhere with From: "Ingrid
#   Larsen <ingrid.larsen@bbs.example.org>" as Python's email package reads
#   it, the text after a "---" line whole, ending in the tear line and not
#   in empty lines.
# - A message larger than Postfix's message_size_limit is refused by
#   Postfix's sendmail with exit code 75, for now: the run leaves it unsent
#   (exit code 252) and the outbound report lists it as waiting for a
#   retry; once it has been refused for longer than RetryDays (its first
#   refusal set back in the state database, as if days had passed), the
#   next run marks it sent and writes the notice into its area.
#
# Usage: postfix_outbound.sh BINDIR
set -u
source "$(dirname "$0")/postfix.sh"
e2e_begin "$@"
pf_configure
pf_postconf message_size_limit=20000
pf_start
gate_install

printf 'Ingrid Larsen\nHarald Sysop, harald\n' >"$E2E_GATE/users/userfile"
gate_configure "$PF_BBS_DOMAIN" "$PF_BBS_MAILDIR/new" queue "Scan $PF_BBS_DOMAIN areas/email \$" \
  "RetryDays = 2"
area=$E2E_GATE/areas/email
joe=joe@$E2E_REMOTE
printf 'Hello Joe,\n---\nthe line above is no tear line.\n\nDora'"'"'s signature after the empty line.\n' |
  gate_post --from "Ingrid Larsen" --to "$joe" --subject "Signed" \
    --attr private,local
for i in $(seq 1 400); do printf 'Line %03d of a long message, too long for the MTA to take.\n' "$i"; done |
  gate_post --from "Harald Sysop" --to "$joe" --subject "Too big" \
    --attr private,local

tollpost_run -out -l
rc=$?
[ "$rc" = 252 ] || { cat "$E2E_WORK/tollpost.err" >&2; e2e_fail "tollpost -out ended with $rc, not 252"; }
grep -qF "SENDMAIL returned 75: temp failure, please retry" "$E2E_WORK/tollpost.err" ||
  { cat "$E2E_WORK/tollpost.err" >&2; e2e_fail "Postfix's sendmail did not refuse the large mail with 75"; }
maildir_wait "$PF_INTERNET_MAILDIR" 1
pf_wait_idle
[ "$(maildir_count "$PF_INTERNET_MAILDIR")" = 1 ] || e2e_fail "Joe got $(maildir_count "$PF_INTERNET_MAILDIR") mails"
tollpost_ok -po
grep -q '^  waiting for a retry: refused 1 time since ' "$E2E_WORK/tollpost.out" ||
  { cat "$E2E_WORK/tollpost.out" >&2; e2e_fail "the outbound report does not list the refused message"; }

python3 - "$(maildir_files "$PF_INTERNET_MAILDIR")" "$PF_BBS_DOMAIN" <<'PY' || e2e_fail "the mail does not read right in Python's email package"
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f, policy=email.policy.default)
sender = msg["From"].addresses
assert len(sender) == 1, sender
assert sender[0].display_name == "Ingrid Larsen", sender[0].display_name
assert sender[0].addr_spec == f"ingrid.larsen@{sys.argv[2]}", sender[0].addr_spec
assert msg["Message-ID"].endswith(f"@{sys.argv[2]}>"), msg["Message-ID"]
body = msg.get_body(("plain",)).get_content()
lines = body.split("\n")
for want in ("---", "the line above is no tear line.", "Dora's signature after the empty line."):
    assert want in lines, (want, lines)
assert not body.endswith("\n\n"), repr(body[-40:])
assert lines[-2].startswith("--- ") and lines[-3] == "" and lines[-4] != "", repr(body[-60:])
PY

# Days later (the first refusal set back three days): refused again, and
# now given up on.
python3 - "$E2E_GATE/Tollpost.Db" <<'PY' || e2e_fail "cannot set the first refusal back"
import sqlite3
import sys

db = sqlite3.connect(sys.argv[1])
with db:
    n = db.execute("update delivery_retries set since = since - 3 * 86400").rowcount
assert n == 1, n
PY
tollpost_ok -out -l
grep -qF "Message 2 of $PF_BBS_DOMAIN undeliverable to $joe: temp failure, please retry (sendmail exit code 75), refused since " \
  "$E2E_WORK/tollpost.err" || { cat "$E2E_WORK/tollpost.err" >&2; e2e_fail "no warning of the message given up on"; }
"$E2E_BIN/msgbase" list "$area" | sed -E 's/ [0-9-]+ [0-9:]+$//' >list || e2e_fail "msgbase list"
cat >want <<EOF
1 private,sent,local,uid "Ingrid Larsen" "$joe" "Signed"
2 private,sent,local,uid "Harald Sysop" "$joe" "Too big"
3 private,sent,local,scanned,uid "Tollpost" "Harald Sysop" "Undeliverable: Too big"
EOF
expect_same want list "the refused message is not marked sent beside its notice"
"$E2E_BIN/msgbase" show "$area" 3 >notice || e2e_fail "msgbase show 3"
expect_line notice "   To:      $joe"
expect_line notice "   Reason:  temp failure, please retry (sendmail exit code 75)"
expect_line notice "> Line 001 of a long message, too long for the MTA to take."
tollpost_ok -po
expect_line "$E2E_WORK/tollpost.out" "No Outbound Messages"
pf_wait_idle
[ "$(maildir_count "$PF_INTERNET_MAILDIR")" = 1 ] || e2e_fail "Joe got $(maildir_count "$PF_INTERNET_MAILDIR") mails"
echo "e2e: through Postfix, From: reads as name and address, a --- line is text, mail refused for too long becomes a notice"
