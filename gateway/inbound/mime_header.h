// The top-level header of an inbox file as the MIME decoder of the toss
// reads it: field by field under the header-line rule and the field bound
// of header_lines.h (the rule the header reader keeps), what it says about
// the mail's MIME form, and the values that need their encoded words
// decoded.
//
// A field is its pieces as read (line feeds included, at most
// kHeaderFieldMax bytes; the pieces beyond are read and passed over, so a
// header line of any length costs bounded memory). A mail is MIME when its
// header has a MIME-Version field, or its first Content-Type field names a
// type other than text/plain (multipart/*, message/*, anything), or its
// first Content-Transfer-Encoding field is base64 or quoted-printable, or
// its first Content-Disposition field makes the whole mail an attachment.
// A Content-Type that cannot be read as type/subtype counts as text/plain
// in US-ASCII (RFC 2045). The fields that describe the transfer encoding
// (MIME-Version, Content-Type, Content-Transfer-Encoding, every one of
// them) are the encoding fields. A file that cannot be opened is no mail to
// decode; nothing here prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gateway/inbound/header_lines.h"

namespace tollpost {

// One field of the header as received.
struct MimeHeaderField {
    std::string name;  // before the colon of its first piece; empty for pieces before any field
    std::string raw;   // its pieces as read, line feeds included
    bool cut = false;  // pieces were passed over
};

// Reads the header of the file at `path` field by field, handing each to
// `each` in order, and sets `body_offset` to where the body starts (the
// file's end when the header never ends). False when the file cannot be
// opened.
bool ReadMimeHeader(const char* path, const std::function<void(const MimeHeaderField&)>& each,
                    long long* body_offset);

// The kinds of fields the decoder looks at.
enum class MimeFieldKind { Other, Version, ContentType, TransferEncoding, Disposition };
MimeFieldKind KindOfMimeField(std::string_view name);

// True for MIME-Version, Content-Type and Content-Transfer-Encoding.
bool IsEncodingField(std::string_view name);

// The field's value: what follows the colon of its first piece, its pieces
// joined without their line ends.
std::string MimeFieldValue(const MimeHeaderField& field);

// True when the value of a Content-Type field starts with type/subtype
// (RFC 2045 tokens), blanks around them and parameters after a ";" aside.
bool ReadableContentType(std::string_view value);

// What the top-level header says about the mail.
struct MimeHeader {
    bool version = false;         // a MIME-Version field
    std::string content_type;      // the first Content-Type value; empty without one
    std::string transfer_encoding; // the first Content-Transfer-Encoding value, lower case, trimmed
    std::string disposition;      // the first Content-Disposition value
    bool encoded_words = false;    // a field holds "=?"
    long long body_offset = 0;     // where the body starts
    // The header GMime is given to read the body: the first field of each
    // kind above as received, an unreadable Content-Type as text/plain in
    // US-ASCII, and the empty line.
    std::string for_parser;

    // True when the mail is MIME by the rules above.
    bool IsMime() const;
};

// Reads the header of the file at `path` into `header`; false when the
// file cannot be opened.
bool ScanMimeHeader(const char* path, MimeHeader* header);

}  // namespace tollpost
