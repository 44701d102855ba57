// Attachment encoding: a file's bytes as uuencoded lines at the end of an
// outbound mail's body, between the "begin" and "end" lines that the
// composition writes.
//
// A line is a length character, then four characters for each group of
// three input bytes (at most 45 bytes a line), then a line feed; every
// character is a 6-bit value plus 32, so the value 0 is a blank, never a
// backquote. The last line covers 0 bytes: a lone blank. Filler bytes of a
// short last group are zero. A read error ends the encoding like the end
// of the file and is returned; nothing here reports.
#pragma once

#include <cstdio>

namespace tollpost {

// Input bytes per encoded line.
inline constexpr int kUULineBytes = 45;

// Encodes the file open for binary reading in `in` into `out`. False when
// the file could not be read to its end: what was written is then cut.
bool UUEncode(std::FILE* out, std::FILE* in);

// Writes the four characters of the three bytes.
void EncodeGroup(const unsigned char group[3], std::FILE* out);

}  // namespace tollpost
