// The run's cache of a user source filled and asked: the file read once,
// front to back, into its walks (user_cache.h), and the answer of a search
// taken from them, which is the one the search of the file itself gives
// (user_sources.h).
//
// A file that does not open, or a folder, is reported back; for the BBS
// user file a read that fails counts as a file that does not open, for a
// text list the lines read whole before it are kept, as a search keeps
// them. Nothing here prints.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/users/user_cache.h"
#include "gateway/users/user_sources.h"

namespace tollpost {

// Reads the file of the source (its type and path) into its walks, in one
// pass: every user, or with `only` just the users whose name or alias may
// equal one of those keys, and of a BBS user file only the walk by its
// record length (the walks then answer BBS-name searches of those keys as
// a whole read does, and nothing else). False, and the walks empty, when it
// does not open.
bool LoadUserSource(CachedSource* source, std::shared_ptr<const ExpectedKeys> only = nullptr);

// What the search of the source would answer for the key, from its walks;
// makes the table the answer is looked up in when it is the first time a
// lookup asks for it.
std::optional<std::string> AskCachedSource(CachedSource& source, std::string_view key,
                                           WantedName wanted, bool use_bbs_alias);

}  // namespace tollpost
