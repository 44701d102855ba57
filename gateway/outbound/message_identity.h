// What identifies an outbound message beyond its header: the values of
// its control lines (MSGID, CHRS, REPLY, ...) and the Message-ID that its
// mail leaves with.
//
// Control lines are read from the message's control information and from
// the run of lines starting with the byte 0x01 at the start of its text,
// where some editors put them. Reads only the bytes it is given; nothing
// here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gateway/common/settings.h"
#include "gateway/msgbase/message_header.h"

namespace tollpost {

// The value of the first control line named `name` ("MSGID" finds
// "\x01MSGID: value"), the blanks after its colon left out; empty when
// there is none. The control information comes first, then the text.
std::string KludgeValue(const char* control, std::size_t control_length, const char* text,
                        std::size_t text_length, std::string_view name);

// The Message-ID of the message number `number` of the area `scan_area`
// with the header and control values given: made from its MSGID when it
// has one (see gateway/common/message_id.h), else from the area, its unique
// id (or number) and its date written; MyDom is the domain.
std::string OutboundMessageId(const Settings& settings, const AreaSpec& scan_area,
                              const MessageHeader& header, std::uint32_t number,
                              std::string_view msgid);

}  // namespace tollpost
