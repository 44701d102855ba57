// Composition of one copy of an outbound mail into the work file: the copy
// marker line, the RFC 822 header (From, Full-Name, Organization, Subject,
// X-Mailer, then the recipient lines or the message's own address block),
// the body with its tear-line rules, the empty line, the uuencoded
// attachment and the gateway's tear line when the body had none.
//
// The work file holds every copy of a run one after the other; a line that
// begins with the byte 0xFE starts a copy. A line of the mail that itself
// begins with 0xFE is written with one more 0xFE in front, which the
// hand-over takes away again (WorkLineContent), so it reaches its transit
// file unchanged. Write errors are left in the stream's error state for
// the caller; an attachment that no longer opens is a warning and the copy
// carries an empty file; one that cannot be read to its end is a warning
// and the copy is not whole.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "gateway/common/settings.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

inline constexpr unsigned char kCopyMarker = 0xFE;

// True when the message text begins with "To:" written so: its address
// block is copied into the header of every copy.
bool HasAddressBlock(const OutboundMessage& message);

// Writes the copy with number copy_number for AddressList entry `entry`,
// from the text cursor on (the caller puts it back to the text's start).
// False when its attachment could not be read whole: the copy holds a cut
// file and must not be handed over.
bool WriteCopy(RunState& run, OutboundMessage* message, std::int32_t entry, int copy_number,
               std::FILE* work);

// One line of a mail and its line feed into the work file, with the escape
// byte in front when the line begins with 0xFE; WorkLineContent takes it
// off again.
void PutWorkLine(std::FILE* work, std::string_view line);

// For a work-file line that begins with 0xFE: the mail line it stands for
// (past its escape byte), or null when it is a copy marker line.
const char* WorkLineContent(const char* line);

}  // namespace tollpost
