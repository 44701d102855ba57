// Character sets as FidoNet names them in the CHRS control line, in both
// directions: the entry a tossed message gets for the BBS side's set
// ("CP437 2", "LATIN-1 2", "UTF-8 4"), and the set that a BBS message's
// own CHRS line names, in the spelling iconv knows.
//
// The FidoNet form is the set's name and its level: 1 for a 7-bit set, 2
// for an 8-bit one, 4 for UTF-8. Old names that BBS software still writes
// (IBMPC for CP437, +7_FIDO for CP866, MAC) are read as their sets. Nothing
// here fails or prints: a name no table knows is passed on as written.
#pragma once

#include <string>
#include <string_view>

namespace tollpost {

// The value of a CHRS control line for the set: "CP437 2" for CP437,
// "LATIN-1 2" for ISO-8859-1 in any spelling, "UTF-8 4" for UTF-8; another
// set as its name in capitals with level 2.
std::string FidoCharsetName(std::string_view charset);

// The set that a control line names, for iconv ("CHRS: IBMPC 2" gives
// CP437, "CHRS: LATIN-1 2" gives ISO-8859-1); the line may start with the
// byte 0x01 and may be the older "CHARSET:" form. Empty when the line is no
// such line or names a set iconv does not know.
std::string CharsetOfKludge(std::string_view line);

}  // namespace tollpost
