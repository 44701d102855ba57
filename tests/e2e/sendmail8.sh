# The end-to-end tests' harness for sendmail 8: Debian's sendmail 8
# (sendmail-bin, with the configuration macros of sendmail-cf), run from its
# unpacked packages as a program and never as a daemon, with a
# configuration of the test's own that delivers every local address into a
# mailbox file or a Maildir of the test's work folder.
#
# Sourced by each sendmail 8 test of this folder, after which the test calls
# e2e_begin (e2e.sh: the namespaces, the work folder and the helpers every
# end-to-end test shares). Outside the namespaces, e2e_prepare unpacks the
# packages into the cache (debian_unpack.sh) and checks the programs the
# tests need; SENDMAIL8 may name another sendmail 8 program and
# E2E_SENDMAIL_CF another folder of its macros. Inside, sm_configure writes
# the configuration, sm_send and sm_queue_run run sendmail 8 with it.
#
# How it fails: as e2e.sh says; a program that is not sendmail 8 is a
# missing package (skipped, or failed under CI), found before sendmail is
# asked to do anything.
#
# What sendmail 8 insists on, found by trying: the queue folder and every
# folder above it must not be writable by group or others unless sticky
# (TrustStickyBit, for a work folder below /tmp); a queue control file that
# is writable by group or others is set aside as "Qf..." and never
# delivered; a control file that the user running the queue cannot open for
# writing is passed over ("Permission denied"); run as root with -C it keeps
# root's rights, and the local mailer needs the S flag to run as root
# rather than as the default user, who could not write into the work folder.

source "$(dirname "${BASH_SOURCE[0]}")/e2e.sh"

e2e_prepare() {
  command -v m4 >/dev/null 2>&1 || e2e_missing "m4 is not installed (scripts/install-deps.sh installs it)"
  command -v uudecode >/dev/null 2>&1 ||
    e2e_missing "uudecode is not installed (Debian: sharutils; scripts/install-deps.sh installs it)"
  if [ -n "${SENDMAIL8:-}" ]; then
    [ -x "$SENDMAIL8" ] || e2e_missing "SENDMAIL8 names $SENDMAIL8, which is no program"
    SM_BIN=$SENDMAIL8
    SM_LIBRARY_PATH=
  else
    debian_unpack sendmail-bin sendmail-cf ||
      e2e_missing "sendmail 8 cannot be had from Debian's packages: $DEBIAN_UNPACK_WHY"
    SM_BIN=$DEBIAN_ROOT/usr/libexec/sendmail/sendmail
    SM_LIBRARY_PATH=$DEBIAN_LIBRARY_PATH
    [ -x "$SM_BIN" ] || e2e_missing "the unpacked sendmail-bin has no $SM_BIN"
    debian_check_libraries "$SM_BIN" || e2e_missing "sendmail 8 cannot run here: $DEBIAN_UNPACK_WHY"
    local root
    while IFS= read -r root; do
      [ -z "${E2E_SENDMAIL_CF:-}" ] && [ -f "$root/usr/share/sendmail/cf/m4/cf.m4" ] &&
        E2E_SENDMAIL_CF=$root/usr/share/sendmail/cf
    done <<<"$DEBIAN_ROOTS"
  fi
  : "${E2E_SENDMAIL_CF:=/usr/share/sendmail/cf}"
  [ -f "$E2E_SENDMAIL_CF/m4/cf.m4" ] ||
    e2e_missing "sendmail's configuration macros are not in $E2E_SENDMAIL_CF (Debian: sendmail-cf)"
  export SM_BIN SM_LIBRARY_PATH E2E_SENDMAIL_CF
}

# sendmail 8 itself, with its unpacked libraries.
sm_program() { LD_LIBRARY_PATH=$SM_LIBRARY_PATH "$SM_BIN" "$@"; }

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
  local cf_dir=$E2E_SENDMAIL_CF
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
  # First of all: is it sendmail 8? (Asked of another MTA's sendmail,
  # -bt and -bi mean other things or nothing.)
  sm_program -C "$SM_CF" -d0.1 -bt </dev/null >"$sm/version.out" 2>&1
  grep -q '^Version 8\.' "$sm/version.out" || {
    head -5 "$sm/version.out" >&2
    e2e_missing "$SM_BIN is not sendmail 8 (Debian: sendmail-bin)"
  }
  sm_program -C "$SM_CF" -bi >"$sm/newaliases.out" 2>&1 || {
    cat "$sm/newaliases.out" >&2
    e2e_fail "sendmail -bi could not build the alias database"
  }
  cat >"$SM_PATH/sendmail" <<EOF
#!/bin/sh
# sendmail on the gateway's PATH: keeps its arguments and input, then hands
# both to sendmail 8 with the test's configuration, delivering at once.
PATH=/usr/bin:/bin
n=1
while [ -e "$SM_HANDED/\$n.args" ]; do n=\$((n + 1)); done
printf '%s\n' "\$@" >"$SM_HANDED/\$n.args"
tee "$SM_HANDED/\$n.mail" | LD_LIBRARY_PATH="$SM_LIBRARY_PATH" "$SM_BIN" -C "$SM_CF" -odi "\$@"
EOF
  chmod 755 "$SM_PATH/sendmail"
  E2E_SENDMAIL_PATH=$SM_PATH
}

# sm_send ARGS...: the real sendmail 8 with the test's configuration,
# delivering at once; the mail on standard input.
sm_send() { sm_program -C "$SM_CF" -odi "$@"; }

# sm_queue_run DIR: one queue run of sendmail 8 over the queue folder DIR,
# telling what it does (-v); its exit code is sendmail's.
sm_queue_run() { sm_program -C "$SM_CF" -O "QueueDirectory=$1" -q -v; }

