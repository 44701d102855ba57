// The tables of a walk's names and aliases: for each text, the first user
// of the walk that bears it, found by the text's hash under the case rule
// of user names (user_names.h): ASCII letters as their lower-case forms,
// every other byte as it is.
//
// A table is made in one pass over the walk's users, the first time a
// lookup asks for it; a key is then found with one hash and, as a rule, one
// comparison. Kept texts hold no zero byte; a key is taken up to its first
// zero byte, as the comparison of names does. Nothing here fails or prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/users/user_cache.h"

namespace tollpost {

enum class UserField { Name, Alias };

// The first user of the walk whose name (or alias a search may meet)
// equals the key, or nothing. Makes the walk's table of that field when
// this is the first time it is asked for.
// `texts` is the text of the walk's source.
const CachedUser* FindCachedUser(const CachedText& texts, CachedWalk& walk, UserField field,
                                 std::string_view key);

}  // namespace tollpost
