// The message header record that the gateway exchanges with the message
// base, and the helpers it fills and reads it with.
//
// MessageHeader is the gateway's own copy of the 238-byte header record:
// the fields the gateway reads and writes, and the 66 bytes after them
// (reply links, ids, the old text date) kept as they were read, so that a
// header written back carries them unchanged. It is converted to and from
// the library's record, field by field, in gateway/msgbase and nowhere
// else; the bytes on disk are the library's alone.
//
// The name, subject and date fields are fixed widths: a value is copied
// bounded by its field, and one that fills the whole field keeps no
// terminating zero (a 36-character to-name fills the to field), so every
// reader bounds itself by the field too. Dates are packed DOS stamps.
// Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "gateway/common/settings.h"

namespace tollpost {

// A packed DOS date and time.
struct PackedStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The record's last 66 bytes (172-237), which the gateway carries unchanged
// but for the unique id it keys retries by.
struct HeaderRemainder {
    std::int16_t utc_offset = 0;
    std::uint32_t reply_to = 0;
    std::uint32_t replies[9] = {};
    std::uint32_t unique_id = 0;  // 0 where the area gives none (*.MSG)
    char ftsc_date[20] = {};
};

struct MessageHeader {
    std::uint32_t attr = 0;
    char from[36] = {};
    char to[36] = {};
    char subject[72] = {};
    FidoAddress orig;
    FidoAddress dest;
    PackedStamp written;
    PackedStamp arrived;
    HeaderRemainder remainder;
};

inline constexpr std::size_t kFromWidth = sizeof(MessageHeader::from);        // 36
inline constexpr std::size_t kToWidth = sizeof(MessageHeader::to);            // 36
inline constexpr std::size_t kSubjectWidth = sizeof(MessageHeader::subject);  // 72

// The attribute bits the gateway sets or tests.
inline constexpr std::uint32_t kAttrPrivate = 0x0001;
inline constexpr std::uint32_t kAttrSent = 0x0008;
inline constexpr std::uint32_t kAttrFile = 0x0010;
inline constexpr std::uint32_t kAttrLocal = 0x0100;
inline constexpr std::uint32_t kAttrScanned = 0x00010000u;

// All fields zero, as before a new message is built.
void ClearHeader(MessageHeader* header);

// A message the gateway writes into an area for a BBS user (a tossed mail,
// a refusal notice): all fields zero but the attributes, private, sent (so
// the outbound scan never takes it), scanned and, unless NoLocalFlag,
// local; and the origin, the gateway's own address.
void StartDeliveredHeader(const Settings& settings, MessageHeader* header);

// True when every field of the two records, remainder included, is the same.
bool SameHeader(const MessageHeader& a, const MessageHeader& b);

// Bounded copies into the text fields: a longer value is cut to the field,
// a shorter one is followed by zeros up to the end of the field.
void SetFrom(MessageHeader* header, std::string_view name);
void SetTo(MessageHeader* header, std::string_view name);
void SetSubject(MessageHeader* header, std::string_view subject);

// The text fields up to their zero or the end of the field.
std::string_view FromText(const MessageHeader& header);
std::string_view ToText(const MessageHeader& header);
std::string_view SubjectText(const MessageHeader& header);

// Packed date: bits 0-4 day, 5-8 month (1-12), 9-15 years since 1980.
// Packed time: bits 0-4 seconds halved (an odd second is stored as the even
// one below it, 59 as 29), 5-10 minutes, 11-15 hours. The tm fields count
// as in the C library (tm_year from 1900, tm_mon from 0); a value outside
// its field's range (a year before 1980 or after 2107) is held at the
// nearest end rather than spilling into the next field. The packing itself
// is the message-base library's; these hand it on.
std::uint16_t PackDate(const std::tm& when);
std::uint16_t PackTime(const std::tm& when);
PackedStamp PackStamp(const std::tm& when);

// And back: set the date fields (tm_mday, tm_mon, tm_year) or the time
// fields (tm_hour, tm_min, tm_sec, the second always even) of *when; the
// other fields are left as they are.
void UnpackDate(std::uint16_t date, std::tm* when);
void UnpackTime(std::uint16_t time, std::tm* when);

// The FidoNet address text of a configuration line, such as "2:250/42.7",
// as far as it goes (msgapi/fido_address.h: ReadAddress); each number is
// kept in 16 bits, so -1 becomes 65535.
FidoAddress ReadFidoAddress(std::string_view text);

// The message's unique id in its area (bytes 214-217 of the record, which
// the area fills when it gives ids: Squish does, *.MSG does not); 0 when
// it has none.
std::uint32_t UniqueId(const MessageHeader& header);

}  // namespace tollpost
