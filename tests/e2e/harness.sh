#!/usr/bin/env bash
# sendmail 8 itself, as the other end-to-end tests run it: a mail submitted
# with its sendmail program reaches a mailbox file and a Maildir whole
# (a body line of a single "." included, with -i), and nothing is left in
# the queue. Usage: harness.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"

mail() {
  printf 'From: sender@%s\nTo: %s@%s\nSubject: %s\n\nfirst line\n.\nlast line, after a lone dot\n' \
    "$E2E_HOST" "$1" "$E2E_HOST" "$2"
}

for mode in mbox maildir; do
  sm_configure "$mode"
  mail joe.user "through $mode" | sm_send -t -i -f "sender@$E2E_HOST" ||
    e2e_fail "sendmail 8 did not accept the mail ($mode)"
  if [ "$mode" = mbox ]; then
    got=$SM_MAIL/joe.user
    [ "$(mbox_count "$got")" = 1 ] || e2e_fail "mailbox $got does not hold one message"
    mail_body "$got" | sed '$d' >body
  else
    set -- "$SM_MAILDIR"/new/*
    [ $# -eq 1 ] && [ -f "$1" ] || e2e_fail "Maildir new/ does not hold one message"
    [ -z "$(ls -A "$SM_MAILDIR/tmp")" ] || e2e_fail "Maildir tmp/ is not empty"
    got=$1
    mail_body "$got" >body
  fi
  mail_header "$got" >header
  expect_line header "Subject: through $mode"
  expect_line header "To: joe.user@$E2E_HOST"
  expect_line header "Return-Path: <sender@$E2E_HOST>"
  printf 'first line\n.\nlast line, after a lone dot\n' >want
  expect_same want body "the body did not arrive whole ($mode)"
  [ -z "$(ls -A "$SM_QUEUE")" ] || e2e_fail "sendmail left something in its queue ($mode)"
  rm -rf "$E2E_WORK/sm" "$E2E_WORK/mail" "$E2E_WORK/Maildir"
done
echo "e2e: sendmail 8 delivers into a mailbox file and a Maildir"
