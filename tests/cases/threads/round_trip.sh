# The conversation across the gateway, one area serving both directions:
# an Internet mail whose sender has 40 characters is tossed; the BBS user
# replies with msgbase post --reply; the reply goes out to the whole
# address with In-Reply-To: and References: naming the mail; the Internet
# side answers the reply, and the answer is tossed as a reply to it, linked
# in the message headers. Sourced by the cases round_trip (Squish, JAM) and
# round_trip_msg (*.MSG), and by no_database and broken_map, where the
# state database cannot be had or its map cannot be written; KIND names
# the area kind. The case pipes what it
# prints through serials.py.
set -u
kind=${KIND:-$AREA_KIND}
mkdir -p inbox files bad bin tmp msg
cp "$CASE/../../outbound/record-sendmail" bin/sendmail
chmod +x bin/sendmail
msgbase create "$kind" msg/email >/dev/null
sender=notifications+a1b2c3d4e5@lists.example.org
cat > inbox/01.mail <<MAIL
From: Build Robot <$sender>
To: joe_user@bbs.example
Subject: Build 42 failed
Date: Tue, 5 Mar 1996 14:07:00 +0100
Message-ID: <build-42.7f3e@lists.example.org>

The build of main failed.
MAIL
tollpost -in
echo "toss rc $?"
msgbase show msg/email 1

echo "--- the BBS user's reply"
from=$(msgbase list msg/email | sed -n 's/^1 [^"]*"\([^"]*\)".*/\1/p')
echo "reply to: $from (${#from} characters)"
printf 'Looking into it.\n' |
  msgbase post msg/email --from "Joe User" --to "$from" --subject "Re: Build 42 failed" \
    --orig 2:250/1.7 --attr private,local --reply 1
PATH="$WORK/bin:$PATH" tollpost -out
echo "out rc $?"
echo "sendmail: $(tr '\n' ' ' < sent/1.args)"
python3 - <<'PY'
import email
from email import policy
with open("sent/1.in", "rb") as f:
    f.readline()  # the envelope line
    mail = email.message_from_binary_file(f, policy=policy.default)
for name in ("To", "Subject", "Message-ID", "In-Reply-To", "References"):
    print("%s: %s" % (name, mail[name]))
with open("gateway-id", "w") as f:
    f.write(mail["Message-ID"])
PY

echo "--- the Internet side's answer"
python3 - <<'PY'
from email.message import EmailMessage
mail = EmailMessage()
mail["From"] = "Build Robot <notifications+a1b2c3d4e5@lists.example.org>"
mail["To"] = "joe_user@bbs.example"
mail["Subject"] = "Re: Re: Build 42 failed"
mail["Date"] = "Tue, 5 Mar 1996 15:00:00 +0100"
mail["Message-ID"] = "<build-42.answer@lists.example.org>"
gateway = open("gateway-id").read()
mail["In-Reply-To"] = gateway
mail["References"] = "<build-42.7f3e@lists.example.org> " + gateway
mail.set_content("Thanks, it builds again.\n")
open("inbox/02.mail", "wb").write(bytes(mail))
PY
tollpost -in
echo "toss rc $?"
msgbase show msg/email 3
echo "--- the BBS user's reply, linked"
msgbase show msg/email 2
echo "--- the original names its first reply"
msgbase show msg/email 1 | grep -E '^(Reply to|Replies):'
echo "--- the thread map"
python3 "$CASE/../thread_map.py" Tollpost.Db
