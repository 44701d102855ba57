# What a BBS reply takes from the message it answers. Two mails are
# tossed (message 1 from a sender of 40 characters, message 2 from a
# sender that begins with "-"), a BBS message without a MSGID is posted
# (message 3), and then the replies go out, one copy each:
#   copy 1  to the cut from field of 1: to the whole address, threaded to 1
#   copy 2  to another name ("Build Robot"): to that name, threaded to 1
#   copy 3  a "To:" first line: to that address, threaded to 1
#   copy 4  a reply to 3, which has no MSGID: no REPLY:, not threaded
#   copy 5  REPLY: a MSGID nobody knows (a kludge line at the start of the
#           text, where some editors write it), to the cut from field: not
#           threaded, and to the cut address as it stands
#   copy 6  to the cut from field of 2: threaded, but its whole address is
#           no plain address and is not taken (the cut one goes, as it
#           always did)
# Sourced by reply_rules (plain mail) and reply_rules_mime (Mime = yes),
# whose output goes through serials.py.
set -u
mkdir -p inbox files bad bin tmp msg
cp "$CASE/../../outbound/record-sendmail" bin/sendmail
chmod +x bin/sendmail
msgbase create "$AREA_KIND" msg/email >/dev/null
[ "${MIME:-no}" = yes ] && echo "Mime = yes" >> tollpost.cfg
cat > inbox/01.mail <<'MAIL'
From: notifications+a1b2c3d4e5@lists.example.org
To: joe_user@bbs.example
Subject: Build 42 failed
Message-ID: <build-42.7f3e@lists.example.org>

The build failed.
MAIL
cat > inbox/02.mail <<'MAIL'
From: <-oQ/tmp/evil.with-a-long-address@example.org>
To: joe_user@bbs.example
Subject: Odd sender
Message-ID: <odd@example.org>

An odd sender.
MAIL
tollpost -in
echo "in rc $?"
printf 'No MSGID here.\n' | msgbase post msg/email --from "Joe User" --to "anna@example.org" \
  --subject "Plain" --attr private,local,sent
cut=notifications+a1b2c3d4e5@lists.exam
reply() {  # TO REPLY-TO-NUMBER
  msgbase post msg/email --from "Joe User" --to "$1" --subject "Re" --orig 2:250/1.7 \
    --attr private,local --reply "$2"
}
printf 'Cut from field.\n' | reply "$cut" 1
printf 'Another name.\n' | reply "Build Robot" 1
printf 'To: someone@example.net\n\nA To: line.\n' | reply "$cut" 1
printf 'No MSGID to answer.\n' | reply "anna@example.org" 3
printf '\001REPLY: 2:250/1 0badf00d\nUnknown.\n' | msgbase post msg/email --from "Joe User" --to "$cut" --subject "Re" \
  --orig 2:250/1.7 --attr private,local
odd=$(msgbase list msg/email | sed -n 's/^2 [^"]*"\([^"]*\)".*/\1/p')
echo "odd from field: $odd"
printf 'To the odd one.\n' | reply "$odd" 2
PATH="$WORK/bin:$PATH" tollpost -out
echo "out rc $?"
for n in 1 2 3 4 5 6; do
  echo "--- copy $n: $(tr '\n' ' ' < "sent/$n.args")"
  python3 - "sent/$n.in" <<'PY'
import email, sys
from email import policy
with open(sys.argv[1], "rb") as f:
    f.readline()  # the envelope line
    mail = email.message_from_binary_file(f, policy=policy.default)
for name in ("To", "In-Reply-To", "References", "MIME-Version"):
    print("%s: %s" % (name, mail[name]))
PY
done
ls sent | grep -c '\.in$'
