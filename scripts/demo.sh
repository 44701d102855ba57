#!/usr/bin/env bash
# The README's main command: builds the three programs and runs the gateway
# on a small sample installation that it sets up in a temporary folder,
# step by step, saying what each step did and where to look. The folder is
# left for a look afterwards; its path is printed first and last.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
bash scripts/install-deps.sh
echo "== Building tollpost, rollcall and msgbase into build/bin"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build build -j "$(nproc)" --target tollpost rollcall msgbase >build/demo-build.log 2>&1; then
  tail -30 build/demo-build.log
  echo "demo: the build failed (all of it in build/demo-build.log)" >&2
  exit 1
fi
bin="$top/build/bin"

demo=$(mktemp -d /tmp/tollpost-demo.XXXXXX)
cd "$demo"
step=0
say() { printf '%s\n' "$@"; }
heading() { step=$((step + 1)); printf '\n== %d. %s\n' "$step" "$1"; }
# Shows a command as a sysop would type it (paths relative to the sample
# folder), then runs it.
run() {
  local shown=() arg
  for arg in "$@"; do
    arg=${arg#"$bin/"}; arg=${arg//"$demo/"/}
    case "$arg" in *[\ \'\"\$\&\|\;\<\>\(\)\*\?]*|'') arg="\"$arg\"" ;; esac
    shown+=("$arg")
  done
  printf '$ %s\n' "${shown[*]}"
  "$@"
}

heading "A sample installation in $demo"
mkdir -p bbs msg/bad Maildir/new Maildir/cur Maildir/tmp files mail bin etc
say "bbs/User.BBS      the BBS user file (three users, 240-byte records)" \
    "msg/email.sq?     the email area, a Squish area, for both directions" \
    "msg/bad/          the bad-mail area, a folder of *.MSG files" \
    "Maildir/new/      the inbox: the MTA delivers the gateway's mail here" \
    "files/            where attachments of Internet mail are decoded" \
    "bin/sendmail      stands in for the host's sendmail: it appends each" \
    "                  mail it is given to mail/outbox.mbox" \
    "Tollpost.Cfg      the configuration (TOLLPOST names this folder)"

# A BBS user file of 240-byte records: name at 0, alias at 72.
record() {
  local name=$1 alias=$2
  printf '%s' "$name"; head -c $((72 - ${#name})) /dev/zero
  printf '%s' "$alias"; head -c $((168 - ${#alias})) /dev/zero
}
{ record "Harald Sysop" "harald"; record "Ingrid Outbound" ""; record "Jonas Attach" "jonas"; } > bbs/User.BBS

# The stand-in for sendmail. tollpost starts it as "sendmail -t -i -f
# SENDER" with an environment of ETC alone, so it names its own PATH and
# the mailbox by its full path.
cat > bin/sendmail <<SENDMAIL
#!/bin/sh
# Appends the mail on standard input to the demo's mailbox, in mbox form.
PATH=/usr/bin:/bin
sender=MAILER-DAEMON
while [ \$# -gt 0 ]; do
  case "\$1" in -f) sender=\$2; shift ;; esac
  shift
done
{
  echo "From \$sender \$(date -u '+%a %b %e %H:%M:%S %Y')"
  sed 's/^\(>*From \)/>\1/'
  echo
} >> "$demo/mail/outbox.mbox"
SENDMAIL
chmod +x bin/sendmail

"$bin/msgbase" create squish msg/email >/dev/null
cat > Tollpost.Cfg <<CFG
; The demo's configuration: see Tollpost.Cfg(5) and, for a real
; installation, packaging/Tollpost.Cfg.
ServerI = $demo/Maildir/new
EmailA = $demo/msg/email \$
BadA = $demo/msg/bad
FileA = $demo/files
UserF = $demo/bbs
LogF = $demo
MyA = 2:250/42
MyDom = bbs.example.org
MyOrg = Example BBS
BounceB
Send = pipe
CFG
say "" "Tollpost.Cfg:"
sed 's/^/    /' Tollpost.Cfg
export TOLLPOST="$demo" TMP="$demo" ETC="$demo/etc" PATH="$demo/bin:$PATH"

heading "rollcall: the gateway's user list bbs/userfile from bbs/User.BBS"
run "$bin/rollcall" bbs bbs
echo
say "bbs/userfile (name, or name and alias):"
sed 's/^/    /' bbs/userfile

heading "BBS users write Internet mail into the email area (msgbase post)"
say "Harald sends a file along: the subject names it and the \"file\" attribute is set."
mkdir -p outgoing
printf 'Minutes of the sysop meeting.\nNext meeting: Friday.\n' > outgoing/minutes.txt
printf 'Here are the minutes, as promised.\n' |
  run "$bin/msgbase" post msg/email --from "Harald Sysop" --to "someone@example.org" \
    --subject "$demo/outgoing/minutes.txt" --orig 2:250/42 --dest 2:250/42 --attr private,local,file
say "Ingrid writes to two people at once: an address block opens the text."
printf 'To: anna@example.org, bert@example.net\nCc: carla@example.com\n\nHello all,\nthe BBS is on the Internet now.\n--- \n' |
  run "$bin/msgbase" post msg/email --from "Ingrid Outbound" --to "anna@example.org" \
    --subject "Greetings" --orig 2:250/42 --dest 2:250/42 --attr private,local
run "$bin/msgbase" list msg/email

heading "tollpost without switches: the reports of what waits"
run "$bin/tollpost"

printf '\n== Done. The sample installation stays in %s:\n' "$demo"
say "    msgbase list $demo/msg/email     the email area" \
    "    cat $demo/bbs/userfile           the user list" \
    "    man -l $top/man/tollpost.1       what each switch and report means"
