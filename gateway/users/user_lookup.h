// The two user lookups of the gateway: the BBS name of a user named in mail,
// and the Internet name (alias, else name) of a BBS user.
//
// When the indexes are open the lookup is answered by them alone; otherwise
// the configured user sources are asked in their order until one answers.
// A source file that does not open is a warning of the directory's run and
// the next source is tried. What the lookups read stays in the directory's
// cache for the run: each source file is read once, the first time a lookup
// reaches it, and each index answer is searched once per key, so a lookup
// costs the same however many came before it. A source that did not open
// is not tried again, but every lookup that reaches it reports it, as the
// lookups always have.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"

namespace tollpost {

// The keys the run is about to look up with LookupBbsName (a toss: every
// recipient of its inbox). Each user source that such a lookup reads first
// is then read in one pass keeping only the users these keys may find (and
// a BBS user file only by its record length, the walk BBS names are found
// in), so a lookup costs a few table looks however many users the source
// holds; a lookup of another key, or of an Internet name, reads the source
// again, whole. Answers are the same either way.
void ExpectUserLookups(const UserDirectory& users, const std::vector<std::string>& keys);

std::optional<std::string> LookupBbsName(const Settings& settings, const UserDirectory& users,
                                         std::string_view key);

std::optional<std::string> LookupInternetName(const Settings& settings, const UserDirectory& users,
                                              std::string_view key);

}  // namespace tollpost
