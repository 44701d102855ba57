// The time-stamp file LASTLOOK.MMN: the last-look time as 4 bytes, a signed
// 32-bit little-endian number, nothing else.
//
// Neither operation reports a failure to the console: a stamp that cannot
// be written leaves the file as it was, and one that cannot be read counts
// as 0 (everything is new).
#pragma once

#include <cstdint>
#include <string_view>

namespace tollpost {

// Creates or overwrites the file with the value; false when it cannot be written.
bool WriteTimeStamp(std::string_view path, std::int32_t value);

// The value kept in the file, or 0 when it is missing or shorter than 4 bytes.
std::int32_t ReadTimeStamp(std::string_view path);

}  // namespace tollpost
