#!/usr/bin/env bash
# Mail both ways through the real Postfix, set up as a sysop sets it up:
# the BBS domain delivered by a virtual alias into the Maildir of bbs,
# whose new/ folder is the gateway's inbox, and Postfix's sendmail for the
# gateway's outbound mail.
#
# - A mail submitted by SMTP To: one BBS user and Cc: another arrives as
#   two Maildir files, and `tollpost -in` tosses them: each user finds the
#   mail in the email area, and the inbox is empty afterwards.
# - A BBS user's message posted with `msgbase post` leaves with
#   `tollpost -out`, handed to Postfix's sendmail on a pipe, and arrives at
#   its address elsewhere from the user's Internet address.
#
# Usage: postfix_inbound.sh BINDIR
set -u
source "$(dirname "$0")/postfix.sh"
e2e_begin "$@"
pf_configure
pf_start
gate_install

printf 'Harald Sysop, harald\nJonas Attach, jonas\n' >"$E2E_GATE/users/userfile"
gate_configure "$PF_BBS_DOMAIN" "$PF_BBS_MAILDIR/new" queue "Accept $PF_BBS_DOMAIN areas/email \$" \
  "Scan $PF_BBS_DOMAIN areas/email \$" "FileA = files"

joe=joe@$E2E_REMOTE
{
  printf 'From: Joe Internet <%s>\nTo: harald@%s\nCc: jonas@%s\n' "$joe" "$PF_BBS_DOMAIN" "$PF_BBS_DOMAIN"
  printf 'Subject: Hello both\nDate: Mon, 21 Dec 2026 10:20:30 +0000\n\nHello Harald, hello Jonas.\n'
} | smtp_send "$joe" "harald@$PF_BBS_DOMAIN" "jonas@$PF_BBS_DOMAIN" ||
  e2e_fail "Postfix did not accept the mail by SMTP"
maildir_wait "$PF_BBS_MAILDIR" 2
pf_wait_idle

tollpost_ok -in -v -l
[ "$(maildir_count "$PF_BBS_MAILDIR")" = 0 ] || e2e_fail "the inbox still holds: $(ls "$PF_BBS_MAILDIR/new" | tr '\n' ' ')"
area=$E2E_GATE/areas/email
"$E2E_BIN/msgbase" list "$area" >list || e2e_fail "msgbase list"
for user in "Harald Sysop" "Jonas Attach"; do
  grep -q "^[0-9]* [^ ]* \"$joe\" \"$user\" \"Hello both\" 2026-12-21 10:20:30\$" list ||
    { cat list >&2; e2e_fail "$user did not get the mail"; }
  first=$(grep -m1 " \"$user\" \"Hello both\" " list | cut -d' ' -f1)
  "$E2E_BIN/msgbase" show "$area" "$first" >show || e2e_fail "msgbase show $first"
  expect_line show "Hello Harald, hello Jonas."
done

# Outbound: Harald writes to Joe.
printf 'Hello Joe,\nthe BBS answers.\n' |
  "$E2E_BIN/msgbase" post "$area" --from "Harald Sysop" --to "$joe" --subject "Re: Hello both" --attr local \
    >/dev/null || e2e_fail "msgbase post"
tollpost_ok -out -v -l
[ -f "$PF_HANDED/1.mail" ] && [ ! -e "$PF_HANDED/2.args" ] || e2e_fail "sendmail was not started exactly once"
maildir_wait "$PF_INTERNET_MAILDIR" 1
pf_wait_idle
got=$(maildir_files "$PF_INTERNET_MAILDIR")
[ "$(header_field "$got" Return-Path)" = "<harald@$PF_BBS_DOMAIN>" ] ||
  e2e_fail "envelope sender: $(header_field "$got" Return-Path)"
mail_header "$got" >header
expect_line header "Subject: Re: Hello both"
expect_line header "To: $joe"
mail_body "$got" >body
expect_line body "the BBS answers."
echo "e2e: mail both ways through Postfix: SMTP into the Maildir and tossed, scanned out through its sendmail"
