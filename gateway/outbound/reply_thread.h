// The thread of an outbound message: which message its REPLY: kludge
// answers, as the state database's thread map knows it (gateway/state
// thread_map.h), and what the mail takes of that.
//
// A reply to a tossed Internet mail leaves with In-Reply-To: and
// References: naming that mail's own Message-ID, and, when its to-name is
// the cut from field of the tossed message (what a BBS reader's "reply"
// writes) and its text gives no "To:" line, goes to the sender's whole
// address. A reply to a BBS message that went out names the gateway's
// Message-ID of that message. A message the map does not know of (or a
// run without a state database) goes out as it always did.
#pragma once

#include <cstdint>

#include "gateway/common/settings.h"
#include "gateway/outbound/outbound_message.h"
#include "gateway/state/thread_map.h"

namespace tollpost {

// Sets message->in_reply_to (and the recipient, see above) from the map; the
// message's MSGID and REPLY values are read from its control lines.
void FollowReply(RunState& run, OutboundMessage* message);

// The pair the message leaves in the map once a copy of it went out: its
// MSGID and its Message-ID (origin Sent); an empty msgid when it has none.
ThreadPair SentPair(const OutboundMessage& message, const AreaSpec& scan_area, std::int64_t now);

}  // namespace tollpost
