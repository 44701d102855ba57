# The end-to-end tests' harness: the real sendmail 8 of Debian's packages
# (sendmail-bin), run as a program and never as a daemon, with a
# configuration of the test's own that delivers every local address into a
# mailbox file or a Maildir of the test's work folder.
#
# Sourced by each test of this folder. e2e_begin checks what the test needs
# and runs the test again inside namespaces of its own: a network namespace
# with nothing but a loopback device that is down (sendmail never waits on
# or sends to the network), a mount namespace in which a hosts file of the
# test's own lies over /etc/hosts and gives the host the full name
# e2ehost.example.org, a UTS namespace in which the host is called e2ehost,
# and a PID namespace with its own /proc, so that no process of the test
# outlives it (and the sanitizers' leak check finds its own processes).
#
# How it fails: a test that cannot run here (not root, no namespaces, a
# package missing) ends with exit code 77, which CTest counts as skipped,
# after saying why; under CI (CI=true) a missing package fails the test
# instead, since the project's install script installs them. Every check
# that fails ends the test with exit code 1 and says what differed; the work
# folder is then kept when E2E_KEEP is set.
#
# What sendmail 8 insists on, found by trying: the queue folder and every
# folder above it must not be writable by group or others unless sticky
# (TrustStickyBit, for a work folder below /tmp); a queue control file that
# is writable by group or others is set aside as "Qf..." and never
# delivered; a control file that the user running the queue cannot open for
# writing is passed over ("Permission denied"); run as root with -C it keeps
# root's rights, and the local mailer needs the S flag to run as root
# rather than as the default user, who could not write into the work folder.

E2E_HOST=e2ehost.example.org
E2E_SHORT_HOST=e2ehost
E2E_REMOTE=remote.example.net  # a host elsewhere, known to the hosts file
E2E_SKIP_CODE=77
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

e2e_say() { echo "e2e: $*" >&2; }

e2e_fail() {
  echo "e2e: FAIL: $*" >&2
  exit 1
}

# The machine cannot run the test at all (no root, no namespaces).
e2e_skip() {
  echo "e2e: SKIP: $*" >&2
  exit "$E2E_SKIP_CODE"
}

# A package is missing: skipped on a developer's machine, failed under CI.
e2e_missing() {
  if [ "${CI:-}" = true ]; then
    e2e_fail "$* (under CI the install script installs it: scripts/install-deps.sh)"
  fi
  e2e_skip "$* (scripts/install-deps.sh installs it)"
}

# The real sendmail 8 program; SENDMAIL8 may name another one.
e2e_find_sendmail() {
  local p
  for p in "${SENDMAIL8:-}" /usr/sbin/sendmail /usr/lib/sendmail; do
    [ -n "$p" ] && [ -x "$p" ] && { SM_BIN=$p; return 0; }
  done
  return 1
}

# e2e_begin BINDIR [ARGS...]: called first by every test with the folder of
# the built programs. Outside the namespaces it checks the machine and runs
# the test again inside them; inside it makes the work folder E2E_WORK,
# puts the hosts file in place (the host, and E2E_REMOTE for senders
# elsewhere, so that sendmail finds their domain) and returns.
e2e_begin() {
  [ $# -ge 1 ] || e2e_fail "usage: $0 BINDIR"
  E2E_BIN=$(cd "$1" && pwd) || e2e_fail "no folder $1"
  if [ -z "${E2E_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] ||
      e2e_skip "needs root: the test runs sendmail 8 in namespaces of its own (unshare)"
    command -v unshare >/dev/null 2>&1 || e2e_skip "no unshare (util-linux) here"
    e2e_find_sendmail || e2e_missing "sendmail 8 is not installed (Debian: sendmail-bin)"
    command -v m4 >/dev/null 2>&1 || e2e_missing "m4 is not installed"
    [ -f "${E2E_SENDMAIL_CF:-/usr/share/sendmail/cf}/m4/cf.m4" ] ||
      e2e_missing "sendmail's configuration macros are not installed (Debian: sendmail-cf)"
    command -v uudecode >/dev/null 2>&1 || e2e_missing "uudecode is not installed (Debian: sharutils)"
    unshare --net --mount --uts --pid --fork --mount-proc true 2>/dev/null ||
      e2e_skip "unshare cannot make network, mount, UTS and PID namespaces here"
    exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc \
      env E2E_INSIDE=1 bash "$0" "$@"
  fi
  e2e_find_sendmail || e2e_fail "sendmail 8 vanished"
  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/tollpost-e2e.XXXXXX") || e2e_fail "no work folder"
  chmod 700 "$E2E_WORK"
  trap e2e_end EXIT
  printf '127.0.0.1\t%s %s localhost.localdomain localhost\n127.0.0.2\t%s\n::1\tlocalhost ip6-localhost\n' \
    "$E2E_HOST" "$E2E_SHORT_HOST" "$E2E_REMOTE" >"$E2E_WORK/hosts"
  mount --bind "$E2E_WORK/hosts" /etc/hosts || e2e_fail "cannot lay the hosts file over /etc/hosts"
  hostname "$E2E_SHORT_HOST" || e2e_fail "cannot name the host"
  cd "$E2E_WORK" || e2e_fail "no work folder"
}

e2e_end() {
  local rc=$?
  cd /
  if [ "$rc" -ne 0 ] && [ -n "${E2E_KEEP:-}" ]; then
    e2e_say "work folder kept: $E2E_WORK"
  else
    rm -rf "$E2E_WORK"
  fi
  exit "$rc"
}

# sm_configure mbox|maildir: writes sendmail 8's configuration for this test
# (SM_CF, generated from a .mc file with m4 and sendmail-cf's macros), its
# own empty alias file, its queue folder SM_QUEUE, and the local mailer that
# delivers every local address: with mbox, appended to the mailbox file
# SM_MAIL/USER; with maildir, into the Maildir SM_MAILDIR (tmp/, then
# renamed into new/). Puts the program SM_PATH/sendmail in place for the
# gateway's PATH: it keeps what it is given in SM_HANDED/N.args and N.mail
# and hands it on to sendmail 8, delivering at once (-odi).
sm_configure() {
  local mode=$1 sm=$E2E_WORK/sm mailer args flags
  local cf_dir=${E2E_SENDMAIL_CF:-/usr/share/sendmail/cf}
  mkdir -p "$sm" "$sm/mqueue" "$E2E_WORK/sbin" "$E2E_WORK/handed"
  chmod 700 "$sm/mqueue"
  SM_CF=$sm/sendmail.cf
  SM_QUEUE=$sm/mqueue
  SM_PATH=$E2E_WORK/sbin
  SM_HANDED=$E2E_WORK/handed
  case $mode in
    mbox)
      SM_MAIL=$E2E_WORK/mail
      mkdir -p "$SM_MAIL"
      mailer=$sm/deliver-mbox
      cp "$E2E_DIR/deliver-mbox" "$mailer"
      args="deliver-mbox $SM_MAIL \$u"
      flags=SPE  # S: run as root; P: Return-Path; E: >From; no n: a "From " line
      ;;
    maildir)
      SM_MAILDIR=$E2E_WORK/Maildir
      mkdir -p "$SM_MAILDIR/tmp" "$SM_MAILDIR/new" "$SM_MAILDIR/cur"
      mailer=$sm/deliver-maildir
      cp "$E2E_DIR/deliver-maildir" "$mailer"
      args="deliver-maildir $SM_MAILDIR \$u"
      flags=SPn  # n: no "From " line in a Maildir file
      ;;
    *) e2e_fail "sm_configure: mode mbox or maildir" ;;
  esac
  chmod 755 "$mailer"
  : >"$sm/aliases"
  # The local mailer's fixed flags without w: any local name is delivered,
  # whether or not the host has such a user.
  cat >"$sm/sendmail.mc" <<EOF
divert(-1)
include(\`$cf_dir/m4/cf.m4')
divert(0)dnl
VERSIONID(\`tollpost end-to-end test')dnl
OSTYPE(\`linux')dnl
define(\`confDOMAIN_NAME', \`$E2E_HOST')dnl
define(\`QUEUE_DIR', \`$SM_QUEUE')dnl
define(\`ALIAS_FILE', \`$sm/aliases')dnl
define(\`STATUS_FILE', \`')dnl
define(\`confHOST_STATUS_DIRECTORY', \`')dnl
define(\`confPID_FILE', \`$sm/sendmail.pid')dnl
define(\`confDONT_PROBE_INTERFACES', \`True')dnl
define(\`confDONT_BLAME_SENDMAIL', \`TrustStickyBit')dnl
define(\`confBIND_OPTS', \`-DNSRCH -DEFNAMES')dnl
define(\`_DEF_LOCAL_MAILER_FLAGS', \`lsDFMA5:/|@q')dnl
define(\`LOCAL_MAILER_PATH', \`$mailer')dnl
define(\`LOCAL_MAILER_ARGS', \`$args')dnl
define(\`LOCAL_MAILER_FLAGS', \`$flags')dnl
FEATURE(\`nocanonify')dnl
MAILER(\`local')dnl
MAILER(\`smtp')dnl
EOF
  m4 "$sm/sendmail.mc" >"$SM_CF" 2>"$sm/m4.err" || {
    cat "$sm/m4.err" >&2
    e2e_fail "m4 could not make sendmail.cf"
  }
  "$SM_BIN" -C "$SM_CF" -bi >"$sm/newaliases.out" 2>&1 || {
    cat "$sm/newaliases.out" >&2
    e2e_fail "sendmail -bi could not build the alias database"
  }
  "$SM_BIN" -C "$SM_CF" -d0.1 -bt </dev/null >"$sm/version.out" 2>&1
  grep -q '^Version 8\.' "$sm/version.out" || {
    head -5 "$sm/version.out" >&2
    e2e_missing "$SM_BIN is not sendmail 8 (Debian: sendmail-bin)"
  }
  cat >"$SM_PATH/sendmail" <<EOF
#!/bin/sh
# sendmail on the gateway's PATH: keeps its arguments and input, then hands
# both to sendmail 8 with the test's configuration, delivering at once.
PATH=/usr/bin:/bin
n=1
while [ -e "$SM_HANDED/\$n.args" ]; do n=\$((n + 1)); done
printf '%s\n' "\$@" >"$SM_HANDED/\$n.args"
tee "$SM_HANDED/\$n.mail" | "$SM_BIN" -C "$SM_CF" -odi "\$@"
EOF
  chmod 755 "$SM_PATH/sendmail"
}

# sm_send ARGS...: the real sendmail 8 with the test's configuration,
# delivering at once; the mail on standard input.
sm_send() { "$SM_BIN" -C "$SM_CF" -odi "$@"; }

# sm_queue_run DIR: one queue run of sendmail 8 over the queue folder DIR,
# telling what it does (-v); its exit code is sendmail's.
sm_queue_run() { "$SM_BIN" -C "$SM_CF" -O "QueueDirectory=$1" -q -v; }

# tollpost_run ARGS...: the built tollpost in the installation E2E_GATE,
# with SM_PATH first on its PATH; output in E2E_WORK/tollpost.out/.err.
tollpost_run() {
  (cd "$E2E_GATE" &&
    env TOLLPOST="$E2E_GATE" TMP="$E2E_GATE/tmp" ETC="$E2E_GATE" \
      PATH="$SM_PATH:$E2E_BIN:/usr/bin:/bin" \
      "$E2E_BIN/tollpost" "$@") >"$E2E_WORK/tollpost.out" 2>"$E2E_WORK/tollpost.err"
}

# tollpost_ok ARGS...: tollpost_run that must end with exit code 0; else
# its output is shown and the test fails, naming the code.
tollpost_ok() {
  tollpost_run "$@"
  local rc=$?
  [ "$rc" -eq 0 ] && return 0
  cat "$E2E_WORK/tollpost.out" "$E2E_WORK/tollpost.err" >&2
  e2e_fail "tollpost $1 ended with exit code $rc"
}

# The header (up to the first empty line) and the body (after it) of a
# message file, the mailbox's "From " line passed over.
mail_header() { sed -e '1{/^From /d}' -e '/^$/q' "$1" | sed '$d'; }
mail_body() { sed -e '1,/^$/d' "$1"; }

# mbox_count FILE: the number of messages in a mailbox file.
mbox_count() { if [ -f "$1" ]; then grep -c '^From ' "$1" || true; else echo 0; fi; }

# expect_line FILE LINE: FILE holds LINE as a whole line.
expect_line() {
  grep -qFx -- "$2" "$1" || {
    e2e_say "--- $1:"
    cat -A "$1" | head -60 >&2
    e2e_fail "no line \"$2\" in $1"
  }
}

# expect_same WANT GOT WHAT: the two files are equal byte for byte.
expect_same() {
  cmp -s "$1" "$2" || {
    diff -u "$1" "$2" | cat -A | head -80 >&2
    e2e_fail "$3"
  }
}

# e2e_bytes N FILE: N bytes into FILE, the byte values 0 to 255 over and
# over, so every value is among them once N reaches 256.
e2e_bytes() {
  local all
  all=$(printf '\\%03o' $(seq 0 255))
  while :; do printf "$all"; done 2>/dev/null | head -c "$1" >"$2"
  [ "$(stat -c %s "$2")" = "$1" ] || e2e_fail "could not write $1 bytes into $2"
}

# gate_install: a gateway installation in E2E_GATE with a Squish email
# area, the user list and the folders a configuration names.
gate_install() {
  E2E_GATE=$E2E_WORK/gate
  mkdir -p "$E2E_GATE"/{areas,users,files,inbox,queue,tmp,attach}
  "$E2E_BIN/msgbase" create squish "$E2E_GATE/areas/email" >/dev/null ||
    e2e_fail "msgbase could not create the area"
}
