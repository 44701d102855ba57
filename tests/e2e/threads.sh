#!/usr/bin/env bash
# Replies that find their way back through the real sendmail 8: an Internet
# mail from a sender of 40 characters is delivered into the gateway's
# Maildir and tossed, the BBS user's reply leaves through sendmail 8 to the
# whole address and threaded to the mail, and the Internet side's answer
# comes back threaded to the reply (see threads_round_trip.sh). sendmail 8
# delivers every local address into the one Maildir here, so the reply is
# taken out of it (as its reader would) before the next toss.
#
# Usage: threads.sh BINDIR
set -u
source "$(dirname "$0")/sendmail8.sh"
e2e_begin "$@"
sm_configure maildir
gate_install

RT_DOMAIN=$E2E_HOST
RT_SENDER=notifications+a1b2c3@$E2E_HOST
RT_INBOX=$SM_MAILDIR
rt_submit() { sm_send -i -f "$1" "$2"; }
rt_settled() { :; }  # sendmail 8 delivers before it returns (-odi)
rt_delivered() {
  local file
  for file in "$SM_MAILDIR"/new/*; do
    [ -f "$file" ] || continue
    if [ "$(header_field "$file" To)" = "$RT_SENDER" ]; then
      mv "$file" "$E2E_WORK/reply.mail" && echo "$E2E_WORK/reply.mail" && return 0
    fi
  done
  ls -l "$SM_MAILDIR/new" >&2
  e2e_fail "sendmail 8 delivered no mail to $RT_SENDER"
}
source "$E2E_DIR/threads_round_trip.sh"
echo "e2e: a conversation through sendmail 8: the reply went to the whole 40-character address, both sides threaded"
