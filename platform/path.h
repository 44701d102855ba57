// Path texts and their meaning on the host.
//
// The system builds its paths as texts with backslash separators, the way
// its configuration writes them ("c:\max\email\"); on this host every "\"
// names a "/". A path text is converted only where it meets the operating
// system, and a component missing as written is looked up again without
// regard to ASCII case, as the original case-insensitive file systems did.
// Nothing here fails: a path that cannot be resolved is returned converted
// as written, and the call that uses it reports the error.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when the text ends with "\" or "/".
bool EndsWithSeparator(std::string_view text);

// The separator to add to a text: "\" when it already holds one, else "/".
char SeparatorFor(std::string_view text);

// The text with a separator added when it is not empty and does not end
// with one; an empty text stays empty.
std::string WithTrailingSeparator(std::string_view text);

// The text without one trailing separator (when it has one and is longer
// than the separator alone).
std::string WithoutTrailingSeparator(std::string_view text);

// Every "\" becomes "/"; nothing else is rewritten (a drive prefix stays).
std::string HostPath(std::string_view text);

// The host path of the text with each component that does not exist as
// written replaced by an existing entry of its directory that is equal
// without regard to ASCII case (exact match first, then the first such
// entry in byte order). Components past the first missing one stay as
// written, so a file about to be created keeps its name.
std::string ResolvePath(std::string_view text);

// ASCII case-insensitive comparisons of byte strings.
bool EqualNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view tail);
bool StartsWithNoCase(std::string_view text, std::string_view head);
char LowerAscii(char c);
// The text with A-Z made a-z, every other byte as it is.
std::string LowerAsciiText(std::string_view text);

}  // namespace platform
