// The Message-ID that the gateway gives a BBS message when it goes out as
// Internet mail: the same for every copy of the message and in every run,
// so that the MTA need not make one and replies can be threaded to it.
//
// Two forms, both "<LEFT@MyDom>" with a dot-atom on either side:
//   - a message with a MSGID kludge: "fido." and the MSGID's value, its
//     blanks made dots and every byte that is neither a letter, a digit nor
//     one of !#$%&'*+-/?^_`{|}~ written as "=" and two upper-case hex
//     digits ("2:250/42 1234abcd" gives "fido.2=3A250/42.1234abcd"), so
//     the MSGID can be read back out of the Message-ID;
//   - any other message: the area (the last part of its path, and eight
//     hex digits of a hash of the whole path, so that two areas never share
//     one), "u" and the message's unique id or "n" and its number, and the
//     eight hex digits of its packed date written ("email-1a2b3c4d.u42.
//     58a1c3f0"), so that a number used again later gives another id.
// A domain character that a dot-atom cannot hold is dropped. Pure text
// work: nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tollpost {

// A MSGID value longer than this gives no Message-ID of its own.
inline constexpr std::size_t kMsgidValueMax = 128;

// "<fido.ENCODED@domain>" for the MSGID value (the kludge's text after
// "MSGID:"); empty when the value is empty or longer than kMsgidValueMax.
std::string MessageIdOfMsgid(std::string_view msgid, std::string_view domain);

// The MSGID value that MessageIdOfMsgid made `message_id` of, when it is
// such an id of `domain` (blanks between the parts single); empty for any
// other id.
std::string MsgidOfMessageId(std::string_view message_id, std::string_view domain);

// "<AREA.KINDID.STAMP@domain>" for a message of the area at `area_path`:
// kind 'u' with its unique id, or 'n' with its number; `written` is the
// packed date written (date in the high 16 bits, time in the low).
std::string MessageIdOfMessage(std::string_view area_path, char kind, std::uint32_t id,
                               std::uint32_t written, std::string_view domain);

}  // namespace tollpost
