// Returned mail: an inbound mail for a recipient that the user directory
// does not know, sent back to its sender when BounceB is on.
//
// The returned mail is one transit file, TempDir followed by "TOLLPOST.XXX"
// (one name for every returned mail: each is handed over and removed before
// the next is written), from "MAILER-DAEMON@" and MyDom to the mail's return
// path. It goes out with the null envelope sender ("<>"), as every delivery
// failure notice must (RFC 5321), so that a return that cannot be delivered
// is never returned again. Without Mime it holds the text of the mail's
// first part as the toss built it, each line ending with a line feed; with
// Mime = yes it is a delivery status notification (RFC 3464,
// multipart/report): the fixed text in UTF-8, a message/delivery-status
// part, and the returned mail's header and first part as it came in. It
// leaves through SendTransit like every outbound copy.
//
// Mail that may not be returned (WhyNotReturned) is never handed to
// ReturnMail: a mail without a return path, one from a mailer daemon or
// postmaster, and automatic or list mail, which would bounce back and forth
// between two machines. A transit file that cannot be written is a
// warning.
#pragma once

#include <cstddef>

#include "gateway/common/settings.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/msgbase/message_blocks.h"

namespace tollpost {

inline constexpr char kReturnedMailName[] = "TOLLPOST.XXX";

// Why the mail of this header may not be returned ("no return path",
// "sent by a mailer daemon", "automatic mail", "list mail"), or null when
// it may.
const char* WhyNotReturned(const InboundHeader& header);

// One mail to return.
struct ReturnedMail {
    const char* name = "";        // the unknown recipient, as looked up ("mary smith")
    const char* address = "";     // its local part as the mail named it ("mary.smith")
    const char* return_path = "";  // where the mail goes back to
    const char* mail_path = "";    // the inbox file (the returned header and first part, with Mime)
    std::size_t body_room = 0;     // at most this many body bytes go back (with Mime)
    TextBlock text;               // the first part's text block in TextBuffer (without Mime)
};

// Returns the mail. True when the returned mail was handed over (piped and
// accepted, or queued): the recipient has then been dealt with.
bool ReturnMail(RunState& run, const ReturnedMail& mail);

}  // namespace tollpost
