// Character sets by name, as the C library's iconv knows them.
//
// The gateway names the BBS side's character set in its configuration, in
// iconv's spelling (CP437, ISO-8859-1, UTF-8) or in the FidoNet one (LATIN-1
// for iconv's LATIN1). A name iconv cannot convert from and to UTF-8 in
// either spelling is no character set here.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name iconv knows the set by: the name itself, else the name without
// its hyphens (LATIN-1 is iconv's LATIN1); empty when neither converts
// between the set and UTF-8 both ways.
std::string IconvCharsetName(std::string_view name);

// True when IconvCharsetName finds the set.
bool CharsetKnown(std::string_view name);

}  // namespace platform
