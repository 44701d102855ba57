// Reading the text of the outbound message line by line, wrapped at the
// TextWidth column: the one reader of the text for the address block and
// for the mail's header and body.
//
// A line ends at CR LF, LF, CR, the byte 0x8D or a zero byte; each is
// consumed with its line. A line of exactly TextWidth characters is one
// line. A longer one breaks at the blank right after its TextWidth
// characters, else at its last blank (never at its first character), and
// that blank goes with the break, so the next line does not begin with it;
// a line without a blank is cut at TextWidth characters. The message's
// `wrapped` tells whether the line just read goes on in the next one.
// Nothing here fails: the line is always zero-terminated within its buffer.
#pragma once

#include <cstddef>

#include "gateway/common/settings.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

// A line holds at most this many characters (and its zero byte).
inline constexpr std::size_t kTextLineMax = 1024;

// Copies the next line of the message's text into `line` (room for
// kTextLineMax + 1 bytes) without its line end, and advances the text
// cursor. When no text is left it gives an empty line.
void NextTextLine(const Settings& settings, OutboundMessage* message, char* line);

}  // namespace tollpost
