# The conversation across the gateway, through a real MTA: sourced by
# threads.sh (sendmail 8) and postfix_threads.sh (Postfix) once the MTA and
# the gateway installation are in place. The harness sets:
#   RT_SENDER      the Internet sender's address, 40 characters
#   RT_DOMAIN      the BBS's mail domain
#   RT_INBOX       the Maildir whose new/ folder is the gateway's inbox
#   rt_submit SENDER RECIPIENT   hands the mail on standard input to the MTA
#   rt_delivered   waits for the mail the MTA delivers to RT_SENDER and
#                  prints its file's path
#   rt_settled     waits until the MTA has delivered all it was given
#
# 1. An Internet mail from RT_SENDER is tossed: its from field keeps the
#    first 35 characters, REPLYADDR the whole address, RFCID its Message-ID.
# 2. The BBS user replies with msgbase post --reply to the cut from field,
#    as a BBS reader does; tollpost -out hands it to the MTA, and it arrives
#    at the whole address with In-Reply-To: and References: the mail's
#    Message-ID (read back with Python's email package).
# 3. The Internet side answers that reply (made with Python's email,
#    In-Reply-To: the gateway's Message-ID of the reply); the answer is
#    tossed with REPLY: the MSGID of the BBS reply and the reply links set,
#    read back through the message-base library by msgbase show, and from
#    the Squish area's own bytes.
[ "${#RT_SENDER}" = 40 ] || e2e_fail "the sender is not 40 characters: $RT_SENDER"
cut=${RT_SENDER:0:35}
area=$E2E_GATE/areas/email
printf 'Joe User\n' >"$E2E_GATE/users/userfile"
gate_configure "$RT_DOMAIN" "$RT_INBOX/new" queue "Accept $RT_DOMAIN areas/email \$" \
  "Scan $RT_DOMAIN areas/email \$" "FileA = files"
show() {  # show NUMBER: msgbase show of the area's message into show.NUMBER
  "$E2E_BIN/msgbase" show "$area" "$1" >"show.$1" || e2e_fail "msgbase show $1"
}
msgid_of() { sed -n 's/^\^AMSGID: //p' "show.$1"; }

# 1. The Internet mail.
original_id="<build-42.7f3e@lists.example.org>"
{
  printf 'From: Build Robot <%s>\nTo: joe_user@%s\n' "$RT_SENDER" "$RT_DOMAIN"
  printf 'Subject: Build 42 failed\nDate: Mon, 21 Dec 2026 10:20:30 +0000\nMessage-ID: %s\n\n' "$original_id"
  printf 'The build of main failed.\n'
} | rt_submit "$RT_SENDER" "joe_user@$RT_DOMAIN" || e2e_fail "the MTA did not take the Internet mail"
maildir_wait "$RT_INBOX" 1
rt_settled
tollpost_ok -in -v -l
show 1
for line in "From:        $cut" "To:          Joe User" "^AREPLYADDR $RT_SENDER" "^AREPLYTO 2:250/1 UUCP" \
  "^ARFCID: $original_id"; do
  expect_line show.1 "$line"
done
[ "$(maildir_count "$RT_INBOX")" = 0 ] || e2e_fail "the inbox still holds the mail"

# 2. The BBS user's reply, as a BBS reader writes it.
from=$("$E2E_BIN/msgbase" list "$area" | sed -n 's/^1 [^"]*"\([^"]*\)".*/\1/p')
[ "$from" = "$cut" ] || e2e_fail "the from field is \"$from\", not the cut address"
printf 'Looking into it.\n' |
  "$E2E_BIN/msgbase" post "$area" --from "Joe User" --to "$from" --subject "Re: Build 42 failed" \
    --orig 2:250/1.7 --attr private,local --reply 1 >post.out || e2e_fail "msgbase post --reply"
expect_line post.out "Posted message 2, a reply to message 1"
show 2
reply_msgid=$(msgid_of 2)
[ -n "$reply_msgid" ] || e2e_fail "the reply has no MSGID"
expect_line show.2 "^AREPLY: $(msgid_of 1)"
tollpost_ok -out -v -l
got=$(rt_delivered) || exit 1
python3 - "$got" "$RT_SENDER" "$original_id" >reply.fields <<'PY' || e2e_fail "the reply as it arrived: $(cat reply.fields)"
import email, sys
from email import policy
path, sender, original = sys.argv[1:]
with open(path, "rb") as f:
    data = f.read()
if data.startswith(b"From "):
    data = data.split(b"\n", 1)[1]
mail = email.message_from_bytes(data, policy=policy.default)
print("To: %s" % mail["To"])
print("In-Reply-To: %s" % mail["In-Reply-To"])
print("References: %s" % mail["References"])
print("Message-ID: %s" % mail["Message-ID"])
assert mail["To"].addresses[0].addr_spec == sender, "To"
assert str(mail["In-Reply-To"]).strip() == original, "In-Reply-To"
assert str(mail["References"]).split() == [original], "References"
assert "Looking into it." in mail.get_content(), "text"
PY
gateway_id=$(sed -n 's/^Message-ID: //p' reply.fields)
[ -n "$gateway_id" ] || e2e_fail "the reply has no Message-ID"

# 3. The Internet side's answer.
python3 - "$RT_SENDER" "joe_user@$RT_DOMAIN" "$original_id" "$gateway_id" >answer.mail <<'PY'
import sys
from email.message import EmailMessage
sender, to, original, gateway = sys.argv[1:]
mail = EmailMessage()
mail["From"] = "Build Robot <%s>" % sender
mail["To"] = to
mail["Subject"] = "Re: Re: Build 42 failed"
mail["Date"] = "Mon, 21 Dec 2026 11:00:00 +0000"
mail["Message-ID"] = "<build-42.answer@lists.example.org>"
mail["In-Reply-To"] = gateway
mail["References"] = "%s %s" % (original, gateway)
mail.set_content("Thanks, it builds again.\n")
sys.stdout.buffer.write(bytes(mail))
PY
rt_submit "$RT_SENDER" "joe_user@$RT_DOMAIN" <answer.mail || e2e_fail "the MTA did not take the answer"
maildir_wait "$RT_INBOX" 1
rt_settled
tollpost_ok -in -v -l
show 3
for line in "Reply to:    2" "^AREPLY: $reply_msgid" "^ARFCID: <build-42.answer@lists.example.org>" \
  "^AREPLYADDR $RT_SENDER"; do
  expect_line show.3 "$line"
done
show 2
grep -q '^Replies:     3 ' show.2 || { cat show.2 >&2; e2e_fail "the BBS reply does not name the answer as its first reply"; }
show 1
grep -q '^Replies:     2 ' show.1 || { cat show.1 >&2; e2e_fail "the mail does not name the BBS reply as its first reply"; }
# The same links in the Squish area's own bytes, read without the library:
# reply-to at offset 174 of a header, the first reply at 178.
python3 - "$area" "$E2E_DIR/../cases/msgbase" <<'PY' || e2e_fail "the area's headers do not hold the reply links"
import struct, sys
sys.path.insert(0, sys.argv[2])
from areas import read_squish
count, high, msgs = read_squish(sys.argv[1])
links = [struct.unpack_from("<II", m["header"], 174) for m in msgs]
print("reply-to, first reply of each message:", links)
assert links == [(0, 2), (1, 3), (2, 0)], links
PY
