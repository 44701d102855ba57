# The end-to-end tests' harness for Postfix: Debian's Postfix (postfix),
# run from its unpacked package as the real MTA of the test's own network
# namespace: its master daemon and the daemons it starts, smtpd listening
# on 127.0.0.1:25 there, its queue, configuration and log in the test's work
# folder, its users (postfix, postdrop, and the mailbox owners below) in the
# test's own passwd and group files. Nothing of the machine's is used or
# touched: not its MTA (which may be Postfix, sendmail or none), not its
# /etc/postfix, not its queue.
#
# Sourced by each Postfix test of this folder, after which the test calls
# e2e_begin (e2e.sh), then pf_configure and pf_start. What the MTA does:
#
# - Mail for any address of the BBS domain PF_BBS_DOMAIN (bbs.example.org)
#   goes, by the virtual alias "@bbs.example.org bbs", to the local user
#   bbs, whose Maildir PF_BBS_MAILDIR is the gateway's inbox (made before
#   Postfix first delivers, as a sysop makes it). Postfix's local delivery
#   writes one file per envelope recipient into new/, each headed by
#   Return-Path:, X-Original-To: (the recipient as the mail named it) and
#   Delivered-To: (bbs@e2ehost.example.org).
# - Mail for E2E_REMOTE (remote.example.net, the senders elsewhere) goes
#   to the local user internet: PF_INTERNET_MAILDIR is the Internet as the
#   test sees it, where returned mail and bounces to those senders arrive.
# - postmaster, root and MAILER-DAEMON of the host go to the user sysadmin
#   (PF_POSTMASTER_MAILDIR): a bounce that cannot be returned (of a mail
#   from <>) ends there (notify_classes has 2bounce), and nowhere else.
# - Any other domain (PF_FORGED_DOMAIN, forged.example.net, say) does not
#   exist: Postfix bounces mail for it at once (5.1.2), to the envelope
#   sender. pf_transport gives a domain another fate (retry:, error:, ...).
# - Local users of the host: pf_add_user NAME; an unknown one is refused at
#   RCPT by smtpd, and bounced when the mail was handed to sendmail.
# - PF_PATH/sendmail, for the gateway's PATH (E2E_SENDMAIL_PATH): keeps its
#   arguments and input in PF_HANDED/N.args and N.mail and hands both to
#   Postfix's own sendmail, which queues the mail (postdrop) and ends with
#   its exit code; delivery follows within moments, so a test waits for it
#   (maildir_wait, pf_wait_idle) and never sleeps blindly.
#
# How it fails: as e2e.sh says; Postfix that cannot be had from Debian's
# packages, or cannot run here, is a missing package; a Postfix that does
# not start or does not deliver fails the test with its log (PF_LOG) shown.

source "$(dirname "${BASH_SOURCE[0]}")/e2e.sh"

E2E_LOOPBACK=up
PF_BBS_DOMAIN=bbs.example.org
PF_FORGED_DOMAIN=forged.example.net

e2e_prepare() {
  command -v python3 >/dev/null 2>&1 ||
    e2e_missing "python3 is not installed (scripts/install-deps.sh installs it)"
  command -v ip >/dev/null 2>&1 ||
    e2e_missing "ip is not installed (Debian: iproute2; scripts/install-deps.sh installs it)"
  debian_unpack postfix || e2e_missing "Postfix cannot be had from Debian's packages: $DEBIAN_UNPACK_WHY"
  PF_ROOT=$DEBIAN_ROOT
  PF_LIBRARY_PATH=$PF_ROOT/usr/lib/postfix${DEBIAN_LIBRARY_PATH:+:$DEBIAN_LIBRARY_PATH}
  DEBIAN_LIBRARY_PATH=$PF_LIBRARY_PATH
  debian_check_libraries "$PF_ROOT"/usr/lib/postfix/sbin/{master,smtpd,local,cleanup,qmgr} \
    "$PF_ROOT"/usr/sbin/{sendmail,postdrop,postqueue} ||
    e2e_missing "Postfix cannot run here: $DEBIAN_UNPACK_WHY"
  export PF_ROOT PF_LIBRARY_PATH
}

# A Postfix command (postconf, postqueue, postsuper, sendmail, ...) of the
# unpacked package, with the test's configuration.
pf_command() {
  local name=$1
  shift
  LD_LIBRARY_PATH=$PF_LIBRARY_PATH MAIL_CONFIG=$PF_CONF "$PF_ROOT/usr/sbin/$name" "$@"
}

# pf_sendmail ARGS...: Postfix's sendmail (the mail on standard input).
pf_sendmail() { pf_command sendmail -C "$PF_CONF" "$@"; }

# pf_add_user NAME: a local user of the host with an empty Maildir in its
# home, into which Postfix delivers its mail. Sets PF_USER_MAILDIR.
pf_add_user() {
  e2e_user "$1"
  PF_USER_MAILDIR=$E2E_WORK/home/$1/Maildir
  mkdir -p "$PF_USER_MAILDIR"/{tmp,new,cur} && chown -R "$E2E_UID:$E2E_UID" "$PF_USER_MAILDIR" &&
    chmod 700 "$PF_USER_MAILDIR" || e2e_fail "cannot make the Maildir of $1"
}

# pf_configure: Postfix's configuration, queue and users in E2E_WORK/postfix.
pf_configure() {
  e2e_searchable
  PF_DIR=$E2E_WORK/postfix
  PF_CONF=$PF_DIR/etc
  PF_QUEUE=$PF_DIR/queue
  PF_LOG=$PF_DIR/maillog
  PF_PATH=$E2E_WORK/sbin
  PF_HANDED=$E2E_WORK/handed
  mkdir -p "$PF_CONF" "$PF_QUEUE" "$PF_DIR/data" "$PF_PATH" "$PF_HANDED"
  e2e_user postfix "$PF_DIR/home"
  local postfix_uid=$E2E_UID
  e2e_group postdrop
  local postdrop_gid=$E2E_GID
  pf_add_user bbs && PF_BBS_MAILDIR=$PF_USER_MAILDIR
  pf_add_user internet && PF_INTERNET_MAILDIR=$PF_USER_MAILDIR
  pf_add_user sysadmin && PF_POSTMASTER_MAILDIR=$PF_USER_MAILDIR

  # The queue as Postfix's own set-up makes it (postfix-files).
  local d
  for d in active bounce corrupt defer deferred flush hold incoming private saved trace; do
    mkdir -p "$PF_QUEUE/$d" && chown "$postfix_uid" "$PF_QUEUE/$d" && chmod 700 "$PF_QUEUE/$d"
  done
  mkdir -p "$PF_QUEUE/maildrop" "$PF_QUEUE/public" "$PF_QUEUE/pid"
  chown "$postfix_uid:$postdrop_gid" "$PF_QUEUE/maildrop" "$PF_QUEUE/public"
  chmod 1730 "$PF_QUEUE/maildrop"
  chmod 2710 "$PF_QUEUE/public"
  chown "$postfix_uid" "$PF_DIR/data" && chmod 700 "$PF_DIR/data"
  : >"$PF_LOG"

  cat >"$PF_CONF/main.cf" <<EOF
# Postfix of the end-to-end test: the MTA of e2ehost.example.org inside the
# test's own network namespace.
compatibility_level = 3.6
mail_owner = postfix
setgid_group = postdrop
queue_directory = $PF_QUEUE
data_directory = $PF_DIR/data
command_directory = $PF_ROOT/usr/sbin
daemon_directory = $PF_ROOT/usr/lib/postfix/sbin
shlib_directory = $PF_ROOT/usr/lib/postfix
meta_directory = $PF_CONF
# The unpacked libraries, for the daemons and for the commands they start.
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C LD_LIBRARY_PATH=$PF_LIBRARY_PATH
export_environment = TZ MAIL_CONFIG LANG LD_LIBRARY_PATH
maillog_file = $PF_LOG
maillog_file_prefixes = $PF_DIR
myhostname = $E2E_HOST
mydomain = example.org
myorigin = \$myhostname
mydestination = \$myhostname, localhost.localdomain, localhost
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost =
smtpd_banner = \$myhostname ESMTP
biff = no

# The BBS domain and the senders' domain are virtual alias domains: every
# address of each goes to one local user's Maildir.
virtual_alias_domains = $PF_BBS_DOMAIN $E2E_REMOTE
virtual_alias_maps = texthash:$PF_CONF/virtual
home_mailbox = Maildir/
alias_maps =
alias_database =
local_recipient_maps = unix:passwd.byname

# No other host exists: mail for any other domain bounces at once.
default_transport = error:5.1.2 Host or domain name not found
transport_maps = texthash:$PF_CONF/transport
smtp_dns_support_level = disabled
smtp_host_lookup = native

# A bounce that cannot be delivered (of a mail from <>) goes to postmaster
# too, so that a test sees where such mail ended.
notify_classes = resource, software, 2bounce

# Deferred mail is tried again within seconds, not minutes.
queue_run_delay = 2s
minimal_backoff_time = 2s
maximal_backoff_time = 4s
EOF
  cat >"$PF_CONF/virtual" <<EOF
@$PF_BBS_DOMAIN bbs
@$E2E_REMOTE internet
postmaster sysadmin
root sysadmin
MAILER-DAEMON sysadmin
EOF
  : >"$PF_CONF/transport"
  : >"$PF_CONF/dynamicmaps.cf"
  # Debian's master.cf without the chroot (the daemons' files lie in the
  # work folder) and without the services the test does not use.
  cat >"$PF_CONF/master.cf" <<'EOF'
# service type  private unpriv  chroot  wakeup  maxproc command
smtp      inet  n       -       n       -       -       smtpd
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
EOF
  cat >"$PF_PATH/sendmail" <<EOF
#!/bin/sh
# sendmail on the gateway's PATH: keeps its arguments and input, then hands
# both to Postfix's sendmail with the test's configuration.
PATH=/usr/bin:/bin
n=1
while [ -e "$PF_HANDED/\$n.args" ]; do n=\$((n + 1)); done
printf '%s\n' "\$@" >"$PF_HANDED/\$n.args"
tee "$PF_HANDED/\$n.mail" |
  LD_LIBRARY_PATH="$PF_LIBRARY_PATH" MAIL_CONFIG="$PF_CONF" "$PF_ROOT/usr/sbin/sendmail" -C "$PF_CONF" "\$@"
EOF
  chmod 755 "$PF_PATH/sendmail"
  E2E_SENDMAIL_PATH=$PF_PATH
  pf_command postconf -c "$PF_CONF" -n >"$PF_DIR/postconf.out" 2>&1 || {
    cat "$PF_DIR/postconf.out" >&2
    e2e_fail "postconf does not read the test's main.cf"
  }
}

# pf_postconf NAME=VALUE...: settings changed in main.cf (Postfix reloads
# them when it runs).
pf_postconf() {
  pf_command postconf -c "$PF_CONF" -e "$@" || e2e_fail "postconf -e $*"
  pf_running && pf_reload
  return 0
}

# pf_alias ADDRESS TARGET: one more virtual alias (ADDRESS as user@domain,
# @domain or a bare local name).
pf_alias() {
  printf '%s %s\n' "$1" "$2" >>"$PF_CONF/virtual"
  pf_running && pf_reload
  return 0
}

# pf_transport DOMAIN TRANSPORT: mail for DOMAIN goes by TRANSPORT, e.g.
# "retry:4.4.1 the host is down" (deferred), "error:5.7.1 no mail here"
# (bounced), "local:" (the local user of the address's name).
pf_transport() {
  printf '%s %s\n' "$1" "$2" >>"$PF_CONF/transport"
  pf_running && pf_reload
  return 0
}

pf_master_pid() { cat "$PF_QUEUE/pid/master.pid" 2>/dev/null | tr -d ' '; }
pf_running() {
  local pid
  pid=$(pf_master_pid)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}
pf_listening() { (exec 3<>/dev/tcp/127.0.0.1/25) 2>/dev/null; }

# pf_start: the master daemon, started and ready: smtpd answers on
# 127.0.0.1:25. pf_stop stops it and waits until every daemon has ended.
pf_start() {
  LD_LIBRARY_PATH=$PF_LIBRARY_PATH "$PF_ROOT/usr/lib/postfix/sbin/master" -c "$PF_CONF" -w \
    >"$PF_DIR/master.out" 2>&1 || {
    cat "$PF_DIR/master.out" >&2
    e2e_fail "Postfix's master daemon did not start"
  }
  e2e_cleanup pf_stop
  e2e_wait_for 20 "Postfix's smtpd does not answer on 127.0.0.1:25" pf_listening
}
pf_stop() {
  local pid
  pid=$(pf_master_pid)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid"
  e2e_poll 20 pf_gone "$pid"
}
pf_gone() { ! kill -0 "$1" 2>/dev/null; }

# pf_reload: Postfix reads its configuration and maps again; waits until
# smtpd answers again.
pf_reload() {
  kill -HUP "$(pf_master_pid)" 2>/dev/null || e2e_fail "Postfix does not run"
  e2e_wait_for 20 "Postfix's smtpd does not answer after a reload" pf_listening
}

# The files waiting in a part of the queue (maildrop, incoming, active,
# deferred, hold), and a wait until nothing is on its way: every mail
# handed over was delivered, bounced or deferred.
pf_queue_count() {
  local part n=0
  for part in "$@"; do
    n=$((n + $(find "$PF_QUEUE/$part" -type f 2>/dev/null | wc -l)))
  done
  echo "$n"
}
pf_idle() { [ "$(pf_queue_count maildrop incoming active)" -eq 0 ]; }
pf_wait_idle() {  # pf_wait_idle [SECONDS]
  e2e_poll "${1:-20}" pf_idle ||
    e2e_fail "Postfix did not finish its work: $(pf_queue_count maildrop incoming active) mails on their way (waited ${1:-20}s)"
}

# pf_queue: the queue as postqueue -p lists it.
pf_queue() { pf_command postqueue -c "$PF_CONF" -p; }

# Shown when a check fails: the end of Postfix's log and its queue.
e2e_on_fail() {
  [ -n "${PF_LOG:-}" ] && [ -f "$PF_LOG" ] || return 0
  echo "--- the end of Postfix's log ($PF_LOG):"
  tail -40 "$PF_LOG"
  pf_running && { echo "--- the queue:"; pf_queue 2>&1 | head -20; }
}
