// The transit file: one copy of one outbound or returned mail, ready for
// sendmail. Its first line is the envelope line "From SENDER RECIPIENT \n";
// the mail follows, header and body, with line feeds for line ends.
//
// This is the one place that knows the envelope line's form: the outbound
// scan and the returned mail write it here, the pipe and the queue read it
// here. Nothing fails or prints: a line that is not of the form gives empty
// words.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace tollpost {

// Room for the envelope line: a sender address of 255 characters and an
// addressee as long as the address list can hold, with room to spare. The
// rest of a longer line is read and dropped, never taken for mail.
inline constexpr std::size_t kEnvelopeRoom = 16384 + 512;

struct TransitEnvelope {
    std::string sender;
    std::string recipient;
};

// The envelope line for one copy, with its line end.
std::string EnvelopeLine(std::string_view sender, std::string_view recipient);

// Reads the envelope line of the transit file open at its start, whole,
// and leaves the file at the mail's first line. The sender and the
// recipient are the two words after "From ", each ending at a blank, a tab
// or a carriage return. False when the file holds no line at all.
bool ReadEnvelopeLine(std::FILE* transit, TransitEnvelope* envelope);

}  // namespace tollpost
