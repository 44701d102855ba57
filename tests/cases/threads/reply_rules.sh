# What a BBS reply takes from the message it answers. A mail from a sender
# of 40 characters is tossed (message 1), a BBS message without a MSGID is
# posted (message 2), and then the replies go out:
#   3  to the cut from field of 1: to the whole address, threaded to 1
#   4  to another name ("Build Robot"): to that name, threaded to 1
#   5  a "To:" first line: to that address, threaded to 1
#   6  a reply to 2, which has no MSGID: no REPLY:, not threaded
#   7  REPLY: a MSGID nobody knows (a kludge line at the start of the
#      text, where some editors write it), to the cut from field: not
#      threaded, and to the cut address as it stands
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
printf 'No MSGID to answer.\n' | reply "anna@example.org" 2
printf '\001REPLY: 2:250/1 0badf00d\nUnknown.\n' | msgbase post msg/email --from "Joe User" --to "$cut" --subject "Re" \
  --orig 2:250/1.7 --attr private,local
PATH="$WORK/bin:$PATH" tollpost -out
echo "out rc $?"
for n in 1 2 3 4 5; do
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
