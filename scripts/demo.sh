#!/usr/bin/env bash
# The README's main command: builds the three programs and runs the gateway
# on a small sample installation that it sets up in a temporary folder,
# step by step, saying what each step did and where to look. The folder is
# left for a look afterwards; its path is printed first and last. It is made
# in TMPDIR (default /tmp). Only what the build needs is installed: the
# programs are built in build-demo/ without the tests and benchmarks.
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
bash scripts/install-deps.sh build
echo "== Building tollpost, rollcall and msgbase into build-demo/bin"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLPOST_TESTS=OFF -DTOLLPOST_BENCH=OFF >/dev/null
if ! cmake --build build-demo -j "$(nproc)" --target tollpost rollcall msgbase >build-demo/demo-build.log 2>&1; then
  tail -30 build-demo/demo-build.log
  echo "demo: the build failed (all of it in build-demo/demo-build.log)" >&2
  exit 1
fi
bin="$top/build-demo/bin"

demo=$(mktemp -d "${TMPDIR:-/tmp}/tollpost-demo.XXXXXX")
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
# Runs a scanning tollpost: its standard output without the per-cent
# progress of each mail (carriage returns that a terminal overwrites), then
# what it wrote on standard error, where each copy handed to sendmail gets
# its " sending From: ... To: ..." (written without line ends: one line
# each here).
scan() {
  local rc
  run "$@" 2>"$demo/.stderr" | sed -E $'s/\r *[0-9]{1,3}%//g; s/\r//g; s/^UUDecoding\\.\\.\\./&\\n/'
  rc=${PIPESTATUS[0]}
  if [ -s "$demo/.stderr" ]; then
    say "  on standard error:"
    sed 's/ sending From:/\n&/g; s/UUDECODE/\n&/g' "$demo/.stderr" | sed '/^$/d; s/^/  /'
  fi
  rm -f "$demo/.stderr"
  return "$rc"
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
# rollcall counts the users on one line, each count over the last one.
run "$bin/rollcall" bbs bbs | sed 's/.*\r//'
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

heading "Scanning out: tollpost -out -v -l hands every copy to sendmail"
scan "$bin/tollpost" -out -v -l
say "" "Each copy went to bin/sendmail, which appended it to mail/outbox.mbox." \
    "Harald's mail, whole: the header the gateway wrote, the text, the file" \
    "uuencoded between \"begin\" and \"end\", and the tear line it adds:"
awk 'NR > 1 && /^From /{exit} {print "    " $0}' mail/outbox.mbox
say "Ingrid's mail went to sendmail once, with her address block as its header:" \
    "sendmail delivers that one copy to all three addresses (the log marks the" \
    "other two copies \"in the first copy\"):"
grep -E '^(From |To:|Cc:|Subject:)' mail/outbox.mbox | sed -n '/^From ingrid/,$p' | sed 's/^/    /'
say "The messages are marked sent now, and the attachment's subject is cut to its name:"
run "$bin/msgbase" list msg/email

heading "Internet mail arrives in the inbox Maildir/new/"
now=$(date -u '+%a, %d %b %Y %H:%M:%S +0000')
cat > Maildir/new/1700000001.M1P100.demo <<MAIL
Return-Path: <anna@example.org>
From: Anna Example <anna@example.org>
To: harald@bbs.example.org
Subject: Re: Greetings
Date: $now

Hello Harald,
nice to read you from the Internet.
Anna
MAIL
printf 'Station log, page 1.\nAll quiet on the net.\n' > outgoing/log.txt
{
  cat <<MAIL
Return-Path: <bert@example.net>
From: bert@example.net (Bert Example)
To: Jonas Attach <jonas_attach@bbs.example.org>
Subject: The station log
Date: $now

Jonas, the log is attached.

MAIL
  python3 -c '
import binascii, sys
data = open(sys.argv[1], "rb").read()
print("begin 644 log.txt")
for i in range(0, len(data), 45):
    sys.stdout.write(binascii.b2a_uu(data[i:i + 45]).decode())
print(" ")
print("end")' outgoing/log.txt
} > Maildir/new/1700000002.M2P100.demo
cat > Maildir/new/1700000003.M3P100.demo <<MAIL
Return-Path: <carla@example.com>
From: carla@example.com
To: nobody@bbs.example.org
Subject: Anyone there?
Date: $now

Is this address read by anyone?
MAIL
say "A mail for Harald (by his alias), one for Jonas with a uuencoded file" \
    "(jonas_attach is looked up as the full name \"jonas attach\"), and one for" \
    "nobody, a user the BBS does not have (BounceB returns it to its sender)."
say "The inbox report (tollpost -pi): per mail its recipient, sender and date" \
    "(month/day/year, the year counted from 1900):"
run "$bin/tollpost" -pi

heading "Scanning in: tollpost -in -v -l tosses the inbox into the email area"
scan "$bin/tollpost" -in -v -l
say "" "The email area now holds the tossed messages:"
run "$bin/msgbase" list msg/email
run "$bin/msgbase" show msg/email 3
say "" "The attachment, decoded into files/ under its own name:"
ls -l files | sed 's/^/    /'
cmp files/log.txt outgoing/log.txt && say "    (byte for byte the file that was sent)"
say "" "The mail for nobody went back to its sender through sendmail (the returned" \
    "text keeps the carriage-return line ends of the BBS; shown here as lines):"
awk '/^From MAILER-DAEMON/{p=1} p' mail/outbox.mbox | tr '\r' '\n' | sed 's/^/    /'
say "All three mails left the inbox: two reached their users, and the one for" \
    "nobody went back to its sender (a return that sendmail refused would keep it):"
ls Maildir/new | sed 's/^/    /'

heading "MIME: Mime = yes, and a mail as today's mail programs write it"
say "Most Internet mail is MIME: a multipart/alternative body (quoted-printable" \
    "UTF-8 text beside an HTML copy) and attachments in base64. With" \
    "\"Mime = yes\" the toss keeps the readable text, converted into the BBS's" \
    "character set (Charset, CP437 here), and saves each attached file into files/."
say "The sysop first clears the returned mail for nobody out of the inbox."
rm -f Maildir/new/1700000003.M3P100.demo
echo "Mime = yes" >> Tollpost.Cfg
run tail -1 Tollpost.Cfg
python3 - "$now" > Maildir/new/1700000004.M4P100.demo <<'PY'
import sys
from email.message import EmailMessage
from email.policy import SMTP
mail = EmailMessage(policy=SMTP)
mail["Return-Path"] = "<dora@example.de>"
mail["From"] = "Dora Beispiel <dora@example.de>"
mail["To"] = "Harald Sysop <harald@bbs.example.org>"
mail["Subject"] = "Grüße aus Köln – the timetable"
mail["Date"] = sys.argv[1]
mail.set_content("Hallo Harald,\n\ngrüße aus Köln! Here’s the timetable for the meeting.\n\nDora\n",
                 charset="utf-8", cte="quoted-printable")
mail.add_alternative("<p>Hallo Harald,</p><p>grüße aus Köln! Here’s the "
                     "<b>timetable</b> for the meeting.</p><p>Dora</p>",
                     subtype="html", charset="utf-8", cte="base64")
pdf = (b"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       b"2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
       b"trailer << /Root 1 0 R >>\n%%EOF\n")
open("outgoing/timetable.pdf", "wb").write(pdf)
mail.add_attachment(pdf, maintype="application", subtype="pdf", filename="timetable.pdf")
sys.stdout.write(mail.as_string().replace("\r\n", "\n"))
PY
say "" "The mail as it lies in Maildir/new/ (its first lines):"
sed -n 1,14p Maildir/new/1700000004.M4P100.demo | sed 's/^/    /'
scan "$bin/tollpost" -in -v -l
last=$("$bin/msgbase" list msg/email | tail -1 | cut -d' ' -f1)
say "" "The BBS message: the plain text part, in CP437, and a line naming the saved" \
    "file (shown converted from CP437 for this terminal):"
run "$bin/msgbase" show msg/email "$last" | sed -n '/^Subject:/p;/^Text:/,$p' | iconv -f CP437 -t UTF-8
ls -l files | sed 's/^/    /'
cmp files/timetable.pdf outgoing/timetable.pdf && say "    (files/timetable.pdf is byte for byte the attached file)"

heading "tollpost without switches, afterwards"
run "$bin/tollpost"
say "" "Tollpost.Log, the log that -l keeps:"
sed 's/^/    /' Tollpost.Log

printf '\n== Done. The sample installation stays in %s:\n' "$demo"
say "    msgbase list $demo/msg/email     the email area" \
    "    less $demo/mail/outbox.mbox      the mail that went out" \
    "    cat $demo/Tollpost.Log           the log" \
    "    cat $demo/bbs/userfile           the user list" \
    "    man -l $top/man/tollpost.1       what each switch and report means"
