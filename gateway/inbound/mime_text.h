// The shaping of decoded MIME text before the toss reads it: line ends,
// flowed lines, header values made one safe line, and lines broken to the
// piece the body reader takes.
//
// The body reader takes a message in pieces of a line (kMimeLineMax bytes
// and the line feed); a longer line would be cut wherever the piece ends,
// in the middle of a word or of a multi-byte character. Decoded text is
// therefore broken at a blank before that length, or at a character
// boundary of the BBS side's set when a line has no blank. Nothing here
// fails or prints.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tollpost {

// The longest line written for the body reader, line feed not counted.
inline constexpr std::size_t kMimeLineMax = 498;

// Line ends made line feeds (CR LF and a lone CR alike); zero bytes dropped.
std::string NormalizeLineEnds(std::string_view text);

// Text in the flowed form of format=flowed: a line that ends in a blank
// goes on in the next line of the same quote depth. The stuffed blank at
// the start of a line is taken off; with delsp the blank at a soft break
// goes too. The signature line "-- " stays a line of its own.
std::string UnflowText(std::string_view text, bool delsp);

// A header value as one line: line feeds, carriage returns and the other
// control characters become blanks, runs of blanks one blank, blanks at
// both ends dropped.
std::string CleanHeaderValue(std::string_view value);

// Appends the line to `out` as one or more lines of at most `max` bytes,
// each followed by a line feed; `continuation` starts every line after the
// first. A line is broken after its last blank that fits (the blank is not
// written), else at the last character boundary of `charset` that fits.
void AppendBrokenLine(std::string_view line, std::size_t max, std::string_view charset,
                      std::string_view continuation, std::string* out);

}  // namespace tollpost
