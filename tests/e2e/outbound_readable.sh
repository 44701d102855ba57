#!/usr/bin/env bash
# Outbound mail as a mail program reads it, through the real sendmail 8,
# and a writer who hears of mail that sendmail refused for good:
#
# - A message of Ingrid Larsen (a user without an alias, whose Internet
#   name is ingrid.larsen) arrives with From: "Ingrid Larsen
#   <ingrid.larsen@...>", as Python's email package reads it; a "---" line
#   in its text, followed by more text, is text: everything after it
#   arrives, and the mail ends in its tear line, not in empty lines.
# - sendmail 8's local mailer checks the user (its w flag), so a mail for a
#   user the host lacks ends with "User unknown" and exit code 67: after
#   one run the message is marked sent and its writer finds the notice
#   "Undeliverable: ..." in the area, naming the recipient and the reason.
#
# Usage: outbound_readable.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
sm_configure mbox
# Local users are checked against the passwd file (root is one, nosuch is
# not); the mail to postmaster that sendmail writes of the refusal goes to
# root, as do the writers' returns.
sed -i '/^Mlocal/s/F=/F=w/' "$SM_CF"
printf 'postmaster: root\nMAILER-DAEMON: root\ningrid.larsen: root\ndora: root\n' >>"$E2E_WORK/sm/aliases"
sm_program -C "$SM_CF" -bi >/dev/null 2>&1 || e2e_fail "sendmail -bi could not build the alias database"
gate_install

printf 'Ingrid Larsen\nDora Writer, dora\n' >"$E2E_GATE/users/userfile"
gate_configure "$E2E_HOST" inbox queue "Scan $E2E_HOST areas/email \$"
area=$E2E_GATE/areas/email
printf 'Hello root,\n---\nthe line above is no tear line.\n\nDora'"'"'s signature after the empty line.\n' |
  gate_post --from "Ingrid Larsen" --to "root@$E2E_HOST" --subject "Signed" \
    --attr private,local
printf 'Hello nobody.\n' |
  gate_post --from "Dora Writer" --to "nosuch@$E2E_HOST" --subject "Lost" \
    --attr private,local

tollpost_run -out -l
rc=$?
[ "$rc" = 0 ] || { cat "$E2E_WORK/tollpost.err" >&2; e2e_fail "tollpost -out ended with $rc"; }
grep -qF "SENDMAIL returned 67: Addressee Unknown" "$E2E_WORK/tollpost.err" ||
  { cat "$E2E_WORK/tollpost.err" >&2; e2e_fail "sendmail 8 did not refuse the mail for nosuch with 67"; }
grep -qF "Message 2 of $E2E_HOST undeliverable to nosuch@$E2E_HOST: Addressee Unknown (sendmail exit code 67); notice to Dora Writer" \
  "$E2E_GATE/Tollpost.Log" || { cat "$E2E_GATE/Tollpost.Log" >&2; e2e_fail "the log does not name the notice"; }

"$E2E_BIN/msgbase" list "$area" | sed -E 's/ [0-9-]+ [0-9:]+$//' >list || e2e_fail "msgbase list"
cat >want <<EOF
1 private,sent,local,uid "Ingrid Larsen" "root@$E2E_HOST" "Signed"
2 private,sent,local,uid "Dora Writer" "nosuch@$E2E_HOST" "Lost"
3 private,sent,local,scanned,uid "Tollpost" "Dora Writer" "Undeliverable: Lost"
EOF
expect_same want list "the refused message is not marked sent beside its notice"
"$E2E_BIN/msgbase" show "$area" 3 >notice || e2e_fail "msgbase show 3"
expect_line notice "   To:      nosuch@$E2E_HOST"
expect_line notice "   Reason:  Addressee Unknown (sendmail exit code 67)"
expect_line notice "> Hello nobody."

# What sendmail was given ends in the tear line, with no empty line
# before it but the one that sets it off.
[ "$(tail -n 1 "$SM_HANDED/1.mail" | cut -c1-4)" = "--- " ] && [ -n "$(tail -n 3 "$SM_HANDED/1.mail" | head -n 1)" ] ||
  { cat -A "$SM_HANDED/1.mail" >&2; e2e_fail "the mail does not end in its tear line"; }

# A second run offers nothing again.
tollpost_ok -out -l
[ ! -e "$SM_HANDED/3.args" ] || e2e_fail "a second run handed mail over again"

python3 - "$SM_MAIL/root" "$E2E_HOST" <<'PY' || e2e_fail "the mail does not read right in Python's email package"
import email.policy
import mailbox
import sys

box, host = sys.argv[1], sys.argv[2]
mails = [m for m in mailbox.mbox(box, factory=None) if m["Subject"] == "Signed"]
assert len(mails) == 1, f"{len(mails)} mails Signed"
msg = email.message_from_bytes(mails[0].as_bytes(), policy=email.policy.default)
sender = msg["From"].addresses
assert len(sender) == 1, sender
assert sender[0].display_name == "Ingrid Larsen", sender[0].display_name
assert sender[0].addr_spec == f"ingrid.larsen@{host}", sender[0].addr_spec
assert msg["Message-ID"], "no Message-ID"
body = msg.get_body(("plain",)).get_content()
lines = body.split("\n")
for want in ("---", "the line above is no tear line.", "Dora's signature after the empty line."):
    assert want in lines, (want, lines)
# The mailbox adds the empty line that ends a message in it.
text = body[:-1] if body.endswith("\n\n") else body
assert not text.endswith("\n\n"), repr(body[-40:])
assert text.rstrip("\n").split("\n")[-1].startswith("--- "), repr(body[-40:])
PY
echo "e2e: through sendmail 8, From: reads as name and address, a --- line is text, and a mail refused for good becomes a notice"
