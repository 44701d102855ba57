// Character sets by name, as the C library's iconv knows them, and text
// converted between them.
//
// The gateway names the BBS side's character set in its configuration, in
// iconv's spelling (CP437, ISO-8859-1, UTF-8) or in the FidoNet one (LATIN-1
// for iconv's LATIN1). A name iconv cannot convert from and to UTF-8 in
// either spelling is no character set here.
//
// Conversion never fails on the text itself: a byte that is no character
// of the source set becomes "?", and a character that the target set lacks
// becomes a close ASCII form ("EUR" for the euro sign, "u" for u with
// diaeresis where the set has neither) or "?". Cuts to a field fall on a
// character boundary, so a multi-byte character is never split. Each call
// stands alone (no converter state is kept from one call to the next) and
// takes time linear in its text. Nothing here prints; a set iconv does not
// know is reported by the result.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The name iconv knows the set by: the name itself, else the name without
// its hyphens (LATIN-1 is iconv's LATIN1); empty when neither converts
// between the set and UTF-8 both ways.
std::string IconvCharsetName(std::string_view name);

// True when IconvCharsetName finds the set.
bool CharsetKnown(std::string_view name);

// True when both names stand for the same set: equal without regard to
// case, hyphens and underscores ("utf8" and "UTF-8"), or single-byte sets
// that give every byte the same character ("LATIN1" and "ISO-8859-1").
bool SameCharset(std::string_view a, std::string_view b);

// True when the set writes every ASCII character as that one byte and reads
// every ASCII byte as that character (ISO-8859-1 and UTF-8 do; UTF-16,
// UTF-7 and the ISO-2022 sets do not). False for a set that is not known.
bool AsciiAsItself(std::string_view name);

// True when the name is UTF-8 in one of its usual spellings.
bool IsUtf8Name(std::string_view name);

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// True when every byte is below 0x80.
bool IsAscii(std::string_view text);

// Converts text from the set `from` into the set `to` (names as for
// IconvCharsetName), with the replacements described above. False, and
// `out` the bytes as they are, when either set is not known.
bool ConvertText(std::string_view text, std::string_view from, std::string_view to,
                 std::string* out);

// The length of the longest head of `text` that holds at most `max` bytes
// and ends on a character boundary of `charset`. A set that is not known
// is taken as one byte a character.
std::size_t CharacterCut(std::string_view text, std::size_t max, std::string_view charset);

}  // namespace platform
