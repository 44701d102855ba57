// MIME composition of outbound mail (Mime = yes): each copy as composed for
// the plain composition (composed_mail.h), written in MIME's form. The header gets
// "MIME-Version: 1.0" and its content lines after the X-Mailer line; the
// text is converted into UTF-8 from the set the message's own CHRS line
// names (in its control information or at the start of its text), else
// from Charset; a subject, full name or organization that is not ASCII
// becomes RFC 2047 encoded words; the text goes as 8bit, or as quoted-
// printable when a line would pass 998 bytes. An attached file becomes a
// base64 part of a multipart/mixed mail in place of the uuencoded block;
// the tear line stays at the end of the text part.
//
// Everything else is the plain composition's own work, unchanged: the
// copy marker line, the addresses and the copied address block, the tear
// line and the kludge and SEEN-BY rules. The boundary is made from the copy
// number and the text, so a copy is the same each time it is written, and
// it is checked against the text's lines. An attachment that no longer
// opens is reported as the plain composition reports it, and its part is
// empty; one that cannot be read to its end makes the copy not whole, as
// in the plain composition. Write errors stay in the work file's error
// state for the caller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "gateway/common/settings.h"
#include "gateway/outbound/composed_mail.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

// Lines longer than this many bytes need a transfer encoding.
inline constexpr std::size_t kMimeLineLimit = 998;

// Writes the copy as WriteCopy does, in MIME's form; false as WriteCopy.
bool WriteMimeCopy(RunState& run, OutboundMessage* message, std::int32_t entry, int copy_number,
                   std::FILE* work);

// Writes the composed copy of `message` in MIME's form; false as WriteCopy.
bool WriteMimeForm(RunState& run, const OutboundMessage& message, const ComposedMail& mail,
                   std::FILE* work);

// The set the message's text is in, as iconv names it: the one its CHRS
// line names (within the control_length bytes of the ControlBuffer, or at
// the start of its text), else Charset.
std::string MessageCharset(const RunState& run, const OutboundMessage& message);

// A header value (UTF-8) as RFC 2047 encoded words where it is not ASCII;
// an ASCII value stays as it is.
std::string EncodedHeaderValue(std::string_view utf8);

// The text (lines ending in line feeds) in quoted-printable, with soft line
// breaks so that no line passes 76 characters.
std::string QuotedPrintable(std::string_view text);

}  // namespace tollpost
