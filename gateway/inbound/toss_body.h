// The body reader of the toss: one inbox file made into the text block and
// the control block of the BBS messages that carry it, part after part.
//
// The first part holds the kept header lines, an empty line and the body;
// the header lines go into the text, the control block or nowhere as KeepA/
// HideA and KeepB/HideB/SkipB say, and the address lines (Return-, To:,
// Apparently-To:, From:, Full-) always into the control block after the
// PID and MSGID entries. The lines of a uuencoded block stay out of the
// text. When the text grows past the text buffer less kSplitReserve bytes
// and more of the file follows, the part ends with kContinuedLine and the
// next part starts at the file offset after its last line. Both blocks are
// bounded by their buffers (a line that does not fit is cut). A file that
// cannot be opened gives empty blocks; nothing here ends the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "gateway/common/settings.h"
#include "gateway/inbound/body_lines.h"
#include "gateway/msgbase/message_blocks.h"

namespace tollpost {

inline constexpr std::size_t kSplitReserve = 128;
inline constexpr char kContinuedLine[] = "( Continued Next Message )";

// What the body reader keeps of the inbox file at hand.
struct TossBody {
    TextBlock text;             // the text block in TextBuffer
    long long first_offset = 0;  // where the second part starts; 0 when the body fits one part
    AttachmentName attachment;  // the bare name of the last uuencoded block; empty without one
};

// Reads the file from its start into the first part's text block and a new
// control block ("PID: Tollpost Vers " with kVersion and a blank, "MSGID:
// MyA serial", where the serial is `serial` when given, else the time now
// plus `found`, the recipients found so far in the run), and sets the first
// continuation offset and the attachment name. Shows the share read at
// verbosity 1. True when a uuencoded block was found.
bool ReadBody(RunState& run, TossBody* body, const char* path, std::int32_t found,
              std::optional<std::uint32_t> serial = std::nullopt);

// Reads the text block of the part that starts at `offset`; returns where
// the part after it starts, 0 when the file ended.
long long ReadNextPart(RunState& run, TossBody* body, const char* path, long long offset);

// Builds the first part's text block again, as ReadBody built it, after
// later parts took the text buffer; the control block is left as it is and
// nothing is shown.
void ReadFirstPartAgain(RunState& run, TossBody* body, const char* path);

}  // namespace tollpost
