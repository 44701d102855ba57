# The end-to-end tests' common set-up: the checks of the machine, the
# namespaces each test runs in, its work folder, the gateway installation,
# and the helpers that send, wait for and read mail. An MTA's harness
# (sendmail8.sh, postfix.sh) sources this file and names its hooks; a test
# sources the harness of the MTA it tests and calls e2e_begin first.
#
# e2e_begin checks what the test needs and runs the test again inside
# namespaces of its own: a network namespace with nothing but a loopback
# device (down, unless the harness asks for it up: then the MTA listens on
# 127.0.0.1 there and nowhere else), a mount namespace in which files of the
# test's own lie over /etc/hosts (the host's full name is
# e2ehost.example.org), /etc/resolv.conf (no name server) and, when the
# harness adds users, /etc/passwd and /etc/group, a UTS namespace in which
# the host is called e2ehost, and a PID namespace with its own /proc, so
# that no process of the test (an MTA's daemons included) outlives it. The
# MTA itself is run from its Debian package unpacked into a cache folder
# (debian_unpack.sh), never installed: the machine keeps its own MTA, or
# none, whichever it is.
#
# Hooks an MTA harness may set before e2e_begin runs:
#   e2e_prepare     function run outside the namespaces, before them (fetch
#                   and unpack the MTA; export what the inside needs)
#   E2E_LOOPBACK    "up": the loopback device is brought up inside
#   e2e_on_fail     function run when a check fails (shows the MTA's log)
# and e2e_cleanup ACTION adds a command that e2e_end runs first (stop the
# MTA before its folders go).
#
# How it fails: a test that cannot run here (not root, no namespaces, a
# package missing or not to be had) ends with exit code 77, which CTest
# counts as skipped, after saying why on its standard error (the test
# command prints the reasons of the skipped tests); under CI (CI=true) a
# missing package fails the test instead. Every check that fails ends the
# test with exit code 1 and says what differed; the work folder is then
# kept when E2E_KEEP is set.

E2E_HOST=e2ehost.example.org
E2E_SHORT_HOST=e2ehost
E2E_REMOTE=remote.example.net  # a host elsewhere, known to the hosts file
E2E_SKIP_CODE=77
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
E2E_CLEANUPS=()
source "$E2E_DIR/debian_unpack.sh"

e2e_say() { echo "e2e: $*" >&2; }

e2e_fail() {
  echo "e2e: FAIL: $*" >&2
  if [ -n "${E2E_INSIDE:-}" ] && declare -F e2e_on_fail >/dev/null; then
    e2e_on_fail >&2 || true
  fi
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
    e2e_fail "$* (under CI every end-to-end test must run)"
  fi
  e2e_skip "$*"
}

# e2e_cleanup COMMAND...: run by e2e_end, latest first, before the work
# folder is removed.
e2e_cleanup() { E2E_CLEANUPS=("$*" "${E2E_CLEANUPS[@]}"); }

# e2e_begin BINDIR [ARGS...]: called first by every test with the folder of
# the built programs. Outside the namespaces it checks the machine, runs the
# harness's e2e_prepare and runs the test again inside them; inside it makes
# the work folder E2E_WORK (the current folder from then on), lays the
# files of the test's own over the machine's and returns.
e2e_begin() {
  [ $# -ge 1 ] || e2e_fail "usage: $0 BINDIR"
  E2E_BIN=$(cd "$1" && pwd) || e2e_fail "no folder $1"
  if [ -z "${E2E_INSIDE:-}" ]; then
    [ "$(id -u)" -eq 0 ] ||
      e2e_skip "needs root: the test runs its MTA in namespaces of its own (unshare)"
    command -v unshare >/dev/null 2>&1 || e2e_skip "no unshare (Debian: util-linux) here"
    unshare --net --mount --uts --pid --fork --mount-proc true 2>/dev/null ||
      e2e_skip "unshare cannot make network, mount, UTS and PID namespaces here"
    if declare -F e2e_prepare >/dev/null; then e2e_prepare; fi
    exec unshare --net --mount --uts --pid --fork --kill-child --mount-proc \
      env E2E_INSIDE=1 bash "$0" "$@"
  fi
  E2E_WORK=$(mktemp -d "${TMPDIR:-/tmp}/tollpost-e2e.XXXXXX") || e2e_fail "no work folder"
  # Open to search (not to read) for the MTA's own users, whose homes and
  # queue lie below it.
  chmod 711 "$E2E_WORK"
  trap e2e_end EXIT
  printf '127.0.0.1\t%s %s localhost.localdomain localhost\n127.0.0.2\t%s\n::1\tlocalhost ip6-localhost\n' \
    "$E2E_HOST" "$E2E_SHORT_HOST" "$E2E_REMOTE" >"$E2E_WORK/hosts"
  mount --bind "$E2E_WORK/hosts" /etc/hosts || e2e_fail "cannot lay the hosts file over /etc/hosts"
  printf '# no name server inside the test'"'"'s network namespace\n' >"$E2E_WORK/resolv.conf"
  mount --bind "$E2E_WORK/resolv.conf" /etc/resolv.conf 2>/dev/null || true
  # A name service cache of the machine would answer for the users of the
  # test's own passwd file with the machine's.
  [ -d /var/run/nscd ] && mount -t tmpfs none /var/run/nscd 2>/dev/null
  hostname "$E2E_SHORT_HOST" || e2e_fail "cannot name the host"
  if [ "${E2E_LOOPBACK:-}" = up ]; then
    if command -v ip >/dev/null 2>&1; then
      ip link set lo up || e2e_fail "cannot bring the loopback device up"
    else
      e2e_fail "no ip (Debian: iproute2) to bring the loopback device up"
    fi
  fi
  cd "$E2E_WORK" || e2e_fail "no work folder"
}

e2e_end() {
  local rc=$? action
  cd /
  for action in "${E2E_CLEANUPS[@]}"; do eval "$action" >/dev/null 2>&1 || true; done
  if [ "$rc" -ne 0 ] && [ -n "${E2E_KEEP:-}" ]; then
    e2e_say "work folder kept: $E2E_WORK"
  else
    rm -rf "$E2E_WORK"
  fi
  exit "$rc"
}

# The work folder and every folder above it must be open to search for the
# MTA's users (a TMPDIR inside a private home is not).
e2e_searchable() {
  local d=$E2E_WORK
  while [ "$d" != / ] && [ -n "$d" ]; do
    [ "$(( 0$(stat -c %a "$d") & 1 ))" -eq 1 ] ||
      e2e_fail "$d is closed to other users (mode $(stat -c %a "$d")): set TMPDIR to a folder they can search"
    d=$(dirname "$d")
  done
}

# e2e_user NAME [HOME]: a user of the test's own, in a passwd and a group
# file that lie over the machine's inside the mount namespace (made on the
# first call as copies of the machine's, without any user or group of the
# same name). Its uid and gid are free ones above 60000; HOME (default
# E2E_WORK/home/NAME) is made and given to it. Sets E2E_UID.
e2e_user() {
  local name=$1 home=${2:-$E2E_WORK/home/$1} uid
  if [ ! -f "$E2E_WORK/etc/passwd" ]; then
    mkdir -p "$E2E_WORK/etc"
    cp /etc/passwd "$E2E_WORK/etc/passwd" && cp /etc/group "$E2E_WORK/etc/group" ||
      e2e_fail "cannot copy /etc/passwd and /etc/group"
    chmod 644 "$E2E_WORK/etc/passwd" "$E2E_WORK/etc/group"
    mount --bind "$E2E_WORK/etc/passwd" /etc/passwd &&
      mount --bind "$E2E_WORK/etc/group" /etc/group ||
      e2e_fail "cannot lay the test's passwd and group files over the machine's"
  fi
  e2e_drop_entry "$E2E_WORK/etc/passwd" "$name"
  e2e_drop_entry "$E2E_WORK/etc/group" "$name"
  uid=60001
  while cut -d: -f3 "$E2E_WORK/etc/passwd" "$E2E_WORK/etc/group" | grep -qx "$uid"; do
    uid=$((uid + 1))
  done
  printf '%s:x:%d:%d:%s:%s:/usr/sbin/nologin\n' "$name" "$uid" "$uid" "$name" "$home" >>"$E2E_WORK/etc/passwd"
  printf '%s:x:%d:\n' "$name" "$uid" >>"$E2E_WORK/etc/group"
  mkdir -p "$home" && chown "$uid:$uid" "$home" || e2e_fail "cannot make the home of $name"
  E2E_UID=$uid
}

# e2e_drop_entry FILE NAME: the line of NAME out of a passwd or group file,
# the file written in place (it is the one mounted over the machine's: a
# file put in its place would not be seen there).
e2e_drop_entry() {
  local rest
  rest=$(grep -v "^$2:" "$1")
  printf '%s\n' "$rest" >"$1"
}

# e2e_group NAME: a group of the test's own (see e2e_user). Sets E2E_GID.
e2e_group() {
  [ -f "$E2E_WORK/etc/group" ] || e2e_fail "e2e_group before e2e_user"
  e2e_drop_entry "$E2E_WORK/etc/group" "$1"
  local gid=60001
  while cut -d: -f3 "$E2E_WORK/etc/passwd" "$E2E_WORK/etc/group" | grep -qx "$gid"; do
    gid=$((gid + 1))
  done
  printf '%s:x:%d:\n' "$1" "$gid" >>"$E2E_WORK/etc/group"
  E2E_GID=$gid
}

# e2e_poll SECONDS COMMAND...: runs COMMAND every tenth of a second until it
# succeeds (return 0) or SECONDS have passed (return 1). e2e_wait_for
# SECONDS WHAT COMMAND...: the same, but the test fails after SECONDS,
# saying that WHAT did not happen.
e2e_poll() {
  local deadline=$(($(date +%s%N) / 1000000 + $1 * 1000))
  shift
  until "$@"; do
    [ $(($(date +%s%N) / 1000000)) -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
e2e_wait_for() {
  local limit=$1 what=$2
  shift 2
  e2e_poll "$limit" "$@" || e2e_fail "$what (waited ${limit}s)"
}

# smtp_send [--port N] [--helo NAME] SENDER RECIPIENT...: submits the mail
# on standard input by SMTP to 127.0.0.1 (port 25), with Python's smtplib.
# Exit code 0 when every recipient was accepted, 1 when some were refused
# (each named on standard error), 2 when the mail was refused whole or the
# server could not be reached.
smtp_send() { python3 "$E2E_DIR/smtp_send.py" "$@"; }

# The files in a Maildir's new/ folder, one a line, oldest first; their
# number; and a wait until it holds at least N.
maildir_files() { ls -1tr "$1/new" 2>/dev/null | sed "s|^|$1/new/|"; }
maildir_count() { ls -1 "$1/new" 2>/dev/null | wc -l; }
maildir_holds() { [ "$(maildir_count "$1")" -ge "$2" ]; }
maildir_wait() {  # maildir_wait MAILDIR N [SECONDS]
  e2e_poll "${3:-20}" maildir_holds "$1" "$2" ||
    e2e_fail "the Maildir $1 holds $(maildir_count "$1") mails, not $2 (waited ${3:-20}s)"
}

# header_field FILE NAME: the value of each header line NAME: of a message
# file (continuation lines joined), one a line.
header_field() {
  mail_header "$1" | awk -v want="$(printf '%s' "$2" | tr 'A-Z' 'a-z')" '
    /^[ \t]/ { if (on) v = v " " substr($0, match($0, /[^ \t]/)); next }
    { if (on) print v; on = 0
      i = index($0, ":"); if (i == 0) next
      if (tolower(substr($0, 1, i - 1)) == want) { on = 1; v = substr($0, i + 1); sub(/^[ \t]+/, "", v) } }
    END { if (on) print v }'
}

# tollpost_run ARGS...: the built tollpost in the installation E2E_GATE,
# with E2E_SENDMAIL_PATH (the folder of the MTA's sendmail for the gateway)
# first on its PATH; output in E2E_WORK/tollpost.out/.err.
tollpost_run() {
  (cd "$E2E_GATE" &&
    env TOLLPOST="$E2E_GATE" TMP="$E2E_GATE/tmp" ETC="$E2E_GATE" \
      PATH="${E2E_SENDMAIL_PATH:+$E2E_SENDMAIL_PATH:}$E2E_BIN:/usr/bin:/bin" \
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

# gate_configure DOMAIN INBOX QUEUE [LINE...]: the installation's
# Tollpost.Cfg: ServerI and ServerO at INBOX and QUEUE, the email area, the
# user list, the log in the installation, MyDom DOMAIN and MyA 2:250/1,
# then each LINE as it is (Scan, Accept, FileA, MyOrg, Send, Mime, ...).
gate_configure() {
  local domain=$1 inbox=$2 queue=$3
  shift 3
  {
    printf 'ServerI = %s\nServerO = %s\nEmailA = areas/email $\n' "$inbox" "$queue"
    printf 'UserF = users\nLogF = .\nMyDom = %s\nMyA = 2:250/1\n' "$domain"
    [ $# -eq 0 ] || printf '%s\n' "$@"
  } >"$E2E_GATE/Tollpost.Cfg"
}

# gate_post ARG...: `msgbase post` into the email area, the text on
# standard input.
gate_post() {
  "$E2E_BIN/msgbase" post "$E2E_GATE/areas/email" "$@" >/dev/null || e2e_fail "msgbase post $*"
}
