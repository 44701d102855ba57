// Reading two kinds of mail header value: a date and a sender address.
//
// The inbound header reader keeps a message's Date: and From: values in
// these forms, and the sendmail queue lister reads the same values out of
// the queue's control files. Both functions write into a buffer of the
// caller's size, always zero-terminated, and cut what does not fit; they
// read only the zero-terminated value and never fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tollpost {

// The longest time word kept from a date ("14:07:30" and its like).
inline constexpr std::size_t kDateTimeWordMax = 19;

// The date text of a Date: value: "month/day/year time", each number two
// digits at least ("%02d/%02d/%02d %s"). The day of the week before a comma
// is dropped; the first word with a colon is the time (hours:minutes get
// ":00"); a month name, a word of one or two characters (the day) and one of
// two or four characters (the year) are taken in the order they come; other
// words (zone, comment) are passed over and no zone is converted. Numbers no
// word gives stay 0; a year above 1900 has 1900 taken off. A trailing line
// feed is cut. `size` 0 writes nothing. The year stays as wide as it is
// (2026 is 126) so that the toss can read the century back.
void ConvertDate(const char* value, char* out, std::size_t size);

// A date text of ConvertDate as the reports show it: the year in its two
// last digits ("12/25/126 10:00:00" is shown "12/25/26 10:00:00"). A text
// that does not begin with month/day/year is shown as it is.
std::string ShownDate(std::string_view date_text);

// The bare address of a From: value: "joe@host (Joe)" and "Joe <joe@host>"
// give joe@host, and so does "Joe <joe@host> (work)"; a value with neither
// form is copied up to a ">" or its end. A trailing line end is cut.
// `size` 0 writes nothing.
void SenderAddress(const char* value, char* out, std::size_t size);

}  // namespace tollpost
