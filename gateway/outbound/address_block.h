// The addressees of one outbound message: a leading block of "To:", "Cc:"
// and "Bcc:" lines in the message text (up to its first empty line), or
// else the primary recipient alone, as entries of the run's AddressList.
//
// Each entry is a kind letter ('T', 'C' or 'B'), then the address in lower
// case with its blanks made dots, always holding an "@" (MyDom is added to
// an address without one). The block is read crudely on purpose: every line
// of it counts as a list of addresses after its first colon, and a quoted
// name stops at its first comma. Entries beyond the list's 199, or that do
// not fit in its buffer, are dropped without a word. Nothing here fails.
#pragma once

#include "gateway/common/settings.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

// A line of addresses is worked on in a copy of at most this many characters.
inline constexpr std::size_t kAddressLineMax = 511;

// Adds the addresses of one line to the run's AddressList with the kind.
void ParseAddressLine(RunState& run, const char* line, char kind);

// Builds the AddressList of the message; the text cursor is left where it was.
void CollectAddresses(RunState& run, OutboundMessage* message);

}  // namespace tollpost
