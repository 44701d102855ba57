// The record layout of the BBS user file User.BBS, as the gateway's user
// lookup and rollcall read it. Header only: constants and bounded field
// readers, nothing that opens a file.
//
// The file is written by the BBS as fixed-size records. Readers take the
// first 240 bytes of a record (bytes a short read did not deliver count as
// zero) and use only these fields:
//
//   bytes 0-71     name, zero-terminated (ends at the alias field at most)
//   bytes 72-160   alias, zero-terminated, empty when byte 72 is 0 (ends at
//                  the record-length byte at most)
//   byte 161       record length in units of 20 bytes, taken from the first
//                  record; 0 means records of 180 bytes
//   bytes 180-183  skip mark, 32-bit little-endian: rollcall leaves out a
//                  record where it is not 0; the lookups do not look at it
//
// No text is ever taken from beyond its own field, so a record without its
// zero bytes still reads safely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/bytes.h"
#include "platform/fixed_text.h"

namespace tollpost {

inline constexpr std::size_t kBbsRecordRead = 240;  // bytes read of each record
inline constexpr std::size_t kBbsNameOffset = 0;
inline constexpr std::size_t kBbsNameWidth = 72;     // up to the alias field
inline constexpr std::size_t kBbsAliasOffset = 72;
inline constexpr std::size_t kBbsAliasWidth = 89;    // up to the record-length byte
inline constexpr std::size_t kBbsLengthOffset = 161;
inline constexpr std::size_t kBbsLengthUnit = 20;
inline constexpr std::size_t kBbsDefaultLength = 180;  // when the length byte is 0
inline constexpr std::size_t kBbsSkipOffset = 180;

static_assert(kBbsNameOffset + kBbsNameWidth <= kBbsAliasOffset);
static_assert(kBbsAliasOffset + kBbsAliasWidth <= kBbsLengthOffset);
static_assert(kBbsSkipOffset + 4 <= kBbsRecordRead);

// The fields of one record of kBbsRecordRead bytes.
inline std::string_view BbsName(const unsigned char* record) {
    return platform::FieldView(record + kBbsNameOffset, kBbsNameWidth);
}
inline std::string_view BbsAlias(const unsigned char* record) {
    return platform::FieldView(record + kBbsAliasOffset, kBbsAliasWidth);
}
inline std::uint32_t BbsSkipMark(const unsigned char* record) {
    return platform::GetLe32(record + kBbsSkipOffset);
}

// The length of every record, from the first record's length byte.
inline std::size_t BbsRecordLength(const unsigned char* first_record) {
    unsigned units = first_record[kBbsLengthOffset];
    return units ? kBbsLengthUnit * units : kBbsDefaultLength;
}

}  // namespace tollpost
