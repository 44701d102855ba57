// Returned mail: an inbound mail for a recipient that the user directory
// does not know, sent back to its sender when BounceB is on.
//
// The returned mail is one transit file, TempDir followed by "TOLLPOST.XXX"
// (one name for every returned mail: each is handed over and removed before
// the next is written), from "MAILER-DAEMON@" and MyDom to the mail's return
// path, holding the text of the mail's first part as the toss built it, its
// carriage returns kept. It leaves through SendTransit like every outbound
// copy. A mail without a return path is not returned, without a word; a
// transit file that cannot be written is a warning.
#pragma once

#include "gateway/common/settings.h"
#include "gateway/msgbase/message_blocks.h"

namespace tollpost {

inline constexpr char kReturnedMailName[] = "TOLLPOST.XXX";

// Returns the mail whose first part's text is `text` (a block in the
// TextBuffer) to `return_path`, naming `name` as the unknown recipient.
// True when the returned mail was handed over (piped and accepted, or
// queued): the recipient has then been dealt with.
bool ReturnMail(RunState& run, const char* name, const char* return_path, const TextBlock& text);

}  // namespace tollpost
