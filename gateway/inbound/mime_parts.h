// The parts of a MIME mail for the decoder of the toss, through GMime: the
// body parsed under the top-level header the decoder read, the part that
// gives the text, the parts taken out as files, a part's decoded bytes and
// its readable text in the BBS side's character set.
//
// A part's type is the one the decoder goes by: a Content-Type that cannot
// be read is text/plain, and a part in a transfer encoding GMime does not
// know is application/octet-stream, saved with its bytes as they stand
// (RFC 2045). The text is the first text/plain part that is no attachment
// (of a mail that is one forwarded message: of that message), without one
// the first HTML part as text; of a multipart/alternative only the form
// that gives the text (or, elsewhere, its first plain form) counts, and a
// forwarded message (message/rfc822) is one part, taken out whole.
// Nesting deeper than GMime keeps is passed over; GMime reads broken mail
// as far as it can. Nothing here prints or fails the toss.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "gateway/common/gmime_objects.h"
#include "gateway/inbound/mime_header.h"

namespace tollpost {

// GMime, set up once for the run, and its parser's options: every mail is
// read leniently (encoded words inside words and quotes, parameters broken
// the common ways), and an 8-bit header byte is read as UTF-8 when it is
// that, else as Windows-1252.
GMimeParserOptions* MimeParserOptions();

// The body of the file at `path` parsed under the header the decoder read
// (header.for_parser); null when the file cannot be opened.
GPointer<GMimeMessage> ParseMimeMessage(const char* path, const MimeHeader& header);

// True when the part's type (as the decoder goes by it, above) is
// type/subtype ("*" takes any subtype).
bool IsMimeType(GMimeObject* object, const char* type, const char* subtype);
// True when the part's Content-Disposition says attachment.
bool IsMimeAttachment(GMimeObject* object);
// True when the part is in a transfer encoding GMime does not know.
bool HasUnknownEncoding(GMimeObject* object);

// Where the text is looked for: the top part of the mail, or, for a mail
// that is one forwarded message (message/rfc822, also one sent in base64
// or quoted-printable, forwarded again up to kMimeInnerMax times), the top
// part of that message. `inner` becomes the forwarded message (null for
// the mail's own top part); the messages parsed on the way are kept in
// `held` for as long as the caller looks at them.
inline constexpr int kMimeInnerMax = 8;
GMimeObject* MimeBodyOf(GMimeMessage* message, std::vector<GPointer<GMimeMessage>>* held,
                        GMimeMessage** inner);

// The forwarded message's From, Date and Subject fields, decoded, as lines
// of text in `charset`, and an empty line after them.
std::string MimeInnerHeaderText(GMimeMessage* inner, std::string_view charset);

// The first part of the subtype under text that is no attachment, outside
// forwarded messages; null without one.
GMimeObject* FindMimeText(GMimeObject* object, const char* subtype);

// Every part with a body but the text, in the mail's order.
std::vector<GMimeObject*> CollectMimeParts(GMimeObject* top, GMimeObject* text);

using MimeSink = std::function<bool(const char*, std::size_t)>;

// Decodes the part's body (a forwarded message: the message whole) into
// the sink; the number of bytes, or -1 when the sink refused them.
long long DecodeMimePart(GMimeObject* object, const MimeSink& sink);

// The readable text of a text part in `charset`: decoded, converted from
// its own set (bytes of a set iconv does not know as they are), flowed
// lines joined, HTML made text, line ends made line feeds.
std::string MimePartText(GMimeObject* part, bool html, std::string_view charset);

// The text of a multipart outside its parts (preamble, epilogue) in
// `charset`, for a mail whose parts give none.
std::string MimeOuterText(GMimeObject* object, std::string_view charset);

}  // namespace tollpost
