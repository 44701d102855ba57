#!/usr/bin/env bash
# Postfix itself, as the other Postfix tests run it: the MTA of the test's
# own network namespace, from Debian's unpacked package.
#
# - A mail submitted by SMTP to two addresses of the BBS domain arrives in
#   the Maildir of bbs as two files, one per envelope recipient, each headed
#   by Return-Path:, X-Original-To: (its own recipient) and Delivered-To:,
#   its body whole (a line of a single "." included).
# - Postfix's sendmail, as the gateway's PATH has it, delivers a mail to a
#   sender's domain elsewhere into that domain's Maildir, and keeps what it
#   was given.
# - A mail for a domain that does not exist is bounced by Postfix, from <>,
#   to its sender; a bounce that cannot be delivered either (its sender a
#   domain that does not exist) goes to postmaster and nowhere else.
#
# Usage: postfix_harness.sh BINDIR
set -u
source "$(dirname "$0")/postfix.sh"
e2e_begin "$@"
pf_configure
pf_start

joe=joe@$E2E_REMOTE
{
  printf 'From: Joe Internet <%s>\nTo: harald@%s\nCc: jonas@%s\n' "$joe" "$PF_BBS_DOMAIN" "$PF_BBS_DOMAIN"
  printf 'Subject: Through Postfix\n\nfirst line\n.\nlast line, after a lone dot\n'
} | smtp_send "$joe" "harald@$PF_BBS_DOMAIN" "jonas@$PF_BBS_DOMAIN" ||
  e2e_fail "Postfix did not accept the mail by SMTP"
maildir_wait "$PF_BBS_MAILDIR" 2
pf_wait_idle
[ "$(maildir_count "$PF_BBS_MAILDIR")" = 2 ] || e2e_fail "bbs holds $(maildir_count "$PF_BBS_MAILDIR") mails, not 2"
[ -z "$(ls -A "$PF_BBS_MAILDIR/tmp")" ] || e2e_fail "the Maildir's tmp/ is not empty"
for f in $(maildir_files "$PF_BBS_MAILDIR"); do
  header_field "$f" X-Original-To
done | sort >original-to
printf '%s\n' "harald@$PF_BBS_DOMAIN" "jonas@$PF_BBS_DOMAIN" >want
expect_same want original-to "the two files do not name one envelope recipient each"
for f in $(maildir_files "$PF_BBS_MAILDIR"); do
  [ "$(sed -n 1p "$f")" = "Return-Path: <$joe>" ] || e2e_fail "$f does not begin with its Return-Path:"
  [ "$(header_field "$f" Delivered-To)" = "bbs@$E2E_HOST" ] || e2e_fail "$f: Delivered-To: $(header_field "$f" Delivered-To)"
  mail_header "$f" >header
  expect_line header "Subject: Through Postfix"
  expect_line header "Cc: jonas@$PF_BBS_DOMAIN"
  mail_body "$f" >body
  printf 'first line\n.\nlast line, after a lone dot\n' >want
  expect_same want body "the body did not arrive whole"
done

# Postfix's sendmail, as the gateway starts it.
printf 'From: sysop@%s\nTo: %s\nSubject: Out\n\nOut through sendmail.\n' "$E2E_HOST" "$joe" |
  "$E2E_SENDMAIL_PATH/sendmail" -t -i -f "sysop@$E2E_HOST" || e2e_fail "Postfix's sendmail refused the mail"
maildir_wait "$PF_INTERNET_MAILDIR" 1
out=$(maildir_files "$PF_INTERNET_MAILDIR")
[ "$(header_field "$out" Return-Path)" = "<sysop@$E2E_HOST>" ] || e2e_fail "envelope sender: $(header_field "$out" Return-Path)"
mail_body "$out" >body
expect_line body "Out through sendmail."
printf '%s\n' -t -i -f "sysop@$E2E_HOST" >want
expect_same want "$PF_HANDED/1.args" "the sendmail arguments were not kept"
rm -f "$PF_INTERNET_MAILDIR"/new/*

# A bounce to the sender, and a bounce that cannot be delivered.
printf 'From: %s\nTo: someone@%s\nSubject: Nowhere\n\nFor no one.\n' "$joe" "$PF_FORGED_DOMAIN" |
  pf_sendmail -i -f "$joe" "someone@$PF_FORGED_DOMAIN" || e2e_fail "Postfix's sendmail refused the mail"
maildir_wait "$PF_INTERNET_MAILDIR" 1
bounce=$(maildir_files "$PF_INTERNET_MAILDIR")
[ "$(header_field "$bounce" Return-Path)" = "<>" ] || e2e_fail "the bounce is not from <>"
grep -q "^Final-Recipient: rfc822; someone@$PF_FORGED_DOMAIN" "$bounce" &&
  grep -q '^Status: 5\.1\.2' "$bounce" || { cat "$bounce" >&2; e2e_fail "the bounce does not name the recipient"; }
printf 'From: <>\nTo: someone@%s\nSubject: A return\n\nReturned.\n' "$PF_FORGED_DOMAIN" |
  pf_sendmail -i -f '<>' "someone@$PF_FORGED_DOMAIN" || e2e_fail "Postfix's sendmail refused a mail from <>"
maildir_wait "$PF_POSTMASTER_MAILDIR" 1
pf_wait_idle
[ "$(maildir_count "$PF_INTERNET_MAILDIR")" = 1 ] && [ "$(maildir_count "$PF_BBS_MAILDIR")" = 2 ] ||
  e2e_fail "the undeliverable bounce went elsewhere than to postmaster"
[ "$(pf_queue_count deferred hold)" = 0 ] || { pf_queue >&2; e2e_fail "mail waits in Postfix's queue"; }
echo "e2e: Postfix delivers by SMTP and by its sendmail into Maildirs, one file per recipient, and bounces"
