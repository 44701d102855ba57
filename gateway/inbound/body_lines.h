// The lines of an inbound message that the body reader and the attachment
// decoder must read alike, so that the file named in the tossed messages'
// subject is the file that is decoded: the line that ends the header, and
// the begin line of a uuencoded block with its bare file name.
//
// Both readers go through a message in pieces of a line. A test here is
// made only on a piece that starts a line; a begin line counts only when
// the whole line, line end included, fits in one piece of the body reader.
// Nothing here fails or prints.
#pragma once

#include <cstddef>

#include "gateway/common/settings.h"

namespace tollpost {

// The body reader takes a message in pieces of at most this many characters.
inline constexpr std::size_t kBodyPiece = 499;
// An attachment name keeps at most this many characters.
inline constexpr std::size_t kAttachmentNameMax = 255;
using AttachmentName = FixedText<kAttachmentNameMax + 1>;

// True when the line (without its line end) is empty or holds nothing but
// blanks and tabs: the end of a message header, as the header reader
// takes it.
bool IsHeaderEnd(const char* line);

// True when the line (without its line end) starts with "begin " and a
// digit, the begin line of a uuencoded block.
bool IsBeginLine(const char* line);

// The file name of a begin line "begin MODE NAME" reduced to the part after
// its last "/" or "\", so that it can only name a file in the attachment
// folder, and cut to kAttachmentNameMax characters. False (and an empty
// name) when the line is no begin line or leaves no usable name: none at
// all, or one that ends in a separator, ".", "..".
bool BeginLineName(const char* line, AttachmentName* name);

}  // namespace tollpost
