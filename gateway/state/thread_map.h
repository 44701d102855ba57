// The thread map: which Internet Message-ID belongs to which FidoNet MSGID,
// so that a reply on either side names the message it answers on the other.
//
// Two kinds of pair. A tossed mail's messages carry the gateway's MSGID
// and keep the mail's own Message-ID: a BBS reply (REPLY: that MSGID)
// leaves with In-Reply-To: and References: naming the mail, and is
// addressed to the whole sender address kept here. A BBS message that went
// out carries its own MSGID and left with the gateway's Message-ID: an
// Internet reply naming it is tossed with REPLY: that MSGID. With the pair
// stand the area the message is in and its number there when it was
// written, so that a reply in the same area is linked in the message
// headers too.
//
// The pairs are written in the transaction that records the mail as served
// (the toss: served_mail.h, CommitServedChanges) or sent (the outbound
// scan: RecordThreads), looked up by an index on either side, and kept for
// ThreadDays days: every write removes the pairs made before the cut.
//
// How it fails: a null state knows no pair and keeps none; a failed
// statement is warned about (state_db.h) and answers "nothing known". A
// missing thread costs the threading of one reply, never a mail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/state/state_db.h"

namespace tollpost {

enum class ThreadOrigin : int {
    Tossed = 1,  // an Internet mail tossed into an area: message_id is the mail's own
    Sent = 2,    // a BBS message that went out: message_id is the gateway's
};

struct ThreadPair {
    std::string msgid;       // the MSGID kludge's value: "2:280/5 1a2b3c4d"
    std::string message_id;   // "<...>"
    ThreadOrigin origin = ThreadOrigin::Tossed;
    std::string area;        // the area's path as configured
    std::uint32_t number = 0;  // the message's number in it when written
    std::string address;     // Tossed: the sender's whole address; else empty
    std::int64_t made = 0;   // seconds since 1970
};

// Makes the map's table and indexes; false when it cannot be had.
bool EnsureThreadMap(GatewayState* state);

// Within an open transaction (the caller's): writes the pairs and removes
// those made before `prune_before` (0: none). False after a warning.
bool WriteThreadPairs(GatewayState* state, const std::vector<ThreadPair>& pairs,
                      std::int64_t prune_before);

// Writes the pairs in a transaction of their own (see WriteThreadPairs).
bool RecordThreads(GatewayState* state, const std::vector<ThreadPair>& pairs, std::int64_t prune_before);

// The pairs of a Message-ID, or of a MSGID; empty when none is known.
std::vector<ThreadPair> ThreadsOfMessageId(GatewayState* state, std::string_view message_id);
std::vector<ThreadPair> ThreadsOfMsgid(GatewayState* state, std::string_view msgid);

// The pairs held (for the sysop and the tests).
std::int64_t ThreadPairCount(GatewayState* state);

}  // namespace tollpost
