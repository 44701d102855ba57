// The decoded copy of a MIME mail (see mime_body.h): the run's own file in
// TempDir, written over from mail to mail through its descriptor while its
// name holds it alone (else made new: exclusively, mode 0600, after
// whatever stood under its name was removed), never written through a
// name, and removed when the program ends.
//
// The copy holds the header as received without the encoding fields (kept
// for the control block, within kMimeControlMax), each field that holds
// encoded words or 8-bit bytes decoded into one line in Charset; the empty
// line; the text in lines of at most kMimeLineMax bytes; and a line
// "Attached file: ..." for each part taken out.
#pragma once

#include <string>
#include <string_view>

#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_body.h"

namespace tollpost {

// Writes the decoded copy of the inbox file at `path` into mail->copy_path,
// with `text` (in `charset`) as its text and mail->files as its parts; the
// encoding fields' lines go into mail->encoding_lines and the decoded
// subject into the header record. False when the copy could not be
// written whole.
bool WriteDecodedCopy(const char* path, const std::string& text, InboundHeader* header,
                      MimeMail* mail, std::string_view charset);

}  // namespace tollpost
