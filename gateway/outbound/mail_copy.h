// The plain composition of one copy of an outbound mail into the work file:
// the composed record (composed_mail.h) as the copy marker line, the RFC 822
// header (From, then the record's fields) and its empty line, the body, the
// empty line, the uuencoded attachment and the gateway's tear line when the
// body had none.
//
// The work file holds every copy of a run one after the other; a line that
// begins with the byte 0xFE starts a copy (a mail line that begins with it
// is escaped, see PutWorkLine). Write errors are left in the stream's error
// state for the caller; an attachment that no longer opens is a warning and
// the copy carries an empty file; one that cannot be read to its end is a
// warning and the copy is not whole.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gateway/common/settings.h"
#include "gateway/outbound/composed_mail.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

// Writes the copy with number copy_number for AddressList entry `entry`,
// from the text cursor on (the caller puts it back to the text's start).
// False when its attachment could not be read whole: the copy holds a cut
// file and must not be handed over.
bool WriteCopy(RunState& run, OutboundMessage* message, std::int32_t entry, int copy_number,
               std::FILE* work);

// Writes the composed copy in the plain form; false as WriteCopy.
bool WritePlainCopy(RunState& run, const ComposedMail& mail, std::FILE* work);

}  // namespace tollpost
