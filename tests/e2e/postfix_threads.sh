#!/usr/bin/env bash
# Replies that find their way back through the real Postfix: an Internet
# mail from a sender of 40 characters elsewhere arrives by SMTP in the
# Maildir of bbs and is tossed, the BBS user's reply leaves through
# Postfix's sendmail and arrives at the whole address in the Maildir of
# internet, threaded to the mail, and the Internet side's answer comes back
# threaded to the reply (see threads_round_trip.sh).
#
# Usage: postfix_threads.sh BINDIR
set -u
source "$(dirname "$0")/postfix.sh"
e2e_begin "$@"
pf_configure
pf_start
gate_install

RT_DOMAIN=$PF_BBS_DOMAIN
RT_SENDER=notifications+a1b2c3d@$E2E_REMOTE
RT_INBOX=$PF_BBS_MAILDIR
rt_submit() { smtp_send "$1" "$2"; }
rt_settled() { pf_wait_idle; }
rt_delivered() {
  maildir_wait "$PF_INTERNET_MAILDIR" 1
  pf_wait_idle
  maildir_files "$PF_INTERNET_MAILDIR" | head -1
}
source "$E2E_DIR/threads_round_trip.sh"
echo "e2e: a conversation through Postfix: the reply went to the whole 40-character address, both sides threaded"
