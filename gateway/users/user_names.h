// How user names and aliases are told apart and compared.
//
// A key holding a blank is a full name, any other key an alias. Names are
// compared the way the BBS sorts them: ASCII letters as their lower-case
// forms, every other byte as an unsigned value, up to the first zero (or
// the end) of either side. Stored fields are fixed-width byte ranges that
// end at their zero or at the field's end, whichever comes first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tollpost {

// True when the key holds at least one blank (a full name).
bool IsFullName(std::string_view key);

// Negative, zero or positive as key sorts before, equal to or after stored.
int CompareUserNames(std::string_view key, std::string_view stored);

// One line of a text user list: the name is everything before the first
// comma (a blank before it is the name's), the alias everything after the
// comma and the blanks that follow it.
struct UserListLine {
    std::string_view name;
    std::string_view alias;
    bool has_comma = false;
};
UserListLine SplitUserListLine(std::string_view line);

// A name found in a text user list or the BBS user file as the lookups
// give it: an empty one is no answer.
std::optional<std::string> NonEmptyName(std::string_view text);

}  // namespace tollpost
