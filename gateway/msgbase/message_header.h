// The message header record that the gateway exchanges with the
// message-base library, and the helpers it fills and reads it with.
//
// MessageHeader is the library's 238-byte header. The name, subject and
// date fields are fixed widths: a value is copied bounded by its field, and
// one that fills the whole field keeps no terminating zero (a 36-character
// to-name fills the to field), so every reader bounds itself by the field
// too. Dates are the packed DOS stamps of the header. Nothing here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "msgapi/msgapi.h"

namespace tollpost {

using MessageHeader = msgapi::Header;

inline constexpr std::size_t kFromWidth = sizeof(MessageHeader::from);        // 36
inline constexpr std::size_t kToWidth = sizeof(MessageHeader::to);            // 36
inline constexpr std::size_t kSubjectWidth = sizeof(MessageHeader::subject);  // 72

// All 238 bytes of the record as zero, as before a new message is built.
void ClearHeader(MessageHeader* header);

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
// nearest end rather than spilling into the next field.
std::uint16_t PackDate(const std::tm& when);
std::uint16_t PackTime(const std::tm& when);
msgapi::Stamp PackStamp(const std::tm& when);

// And back: set the date fields (tm_mday, tm_mon, tm_year) or the time
// fields (tm_hour, tm_min, tm_sec, the second always even) of *when; the
// other fields are left as they are.
void UnpackDate(std::uint16_t date, std::tm* when);
void UnpackTime(std::uint16_t time, std::tm* when);

}  // namespace tollpost
