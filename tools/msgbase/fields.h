// How the msgbase tool reads and writes the pieces of a message header as
// text: attribute names, packed dates, FidoNet addresses and header fields.
//
// These are pure conversions; nothing here opens an area or prints. A text
// that cannot be read back (an unknown attribute name, a malformed address)
// is reported by a false result and the caller owns the message.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

namespace msgbase_tool {

// The attributes as names in bit order, joined by ","; bits without a name
// follow as one hexadecimal number ("0x00000400"); "-" when none is set.
std::string FormatAttributes(std::uint32_t attr);

// Reads a list such as "private,local" (names in any case) into bits; on an
// unknown name returns false and gives that name back in *bad.
bool ParseAttributes(std::string_view list, std::uint32_t* attr, std::string* bad);

// "YYYY-MM-DD HH:MM:SS" of a packed date and time, field for field as they
// stand (a month of 0 reads 00); "none" when the date is 0, never set.
std::string FormatStamp(const msgapi::Stamp& stamp);

// "Z:N/F.P" (msgapi::ParseAddress reads it back).
std::string FormatAddress(const msgapi::Address& address);

// The text with control bytes (below 0x20 and 0x7F) shown as \xNN, so that
// a header field always prints on one line.
std::string Printable(std::string_view text);

}  // namespace msgbase_tool
