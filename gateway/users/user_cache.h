// What the user lookups keep of the user sources during a run.
//
// Each configured source file is read once, the first time a lookup
// reaches it, and kept as its entries in file order with, for every name
// and every alias, the first entry that bears it; a lookup then costs one
// table look per source, however many users the file holds. A source that
// does not open is tried once too: it stays "not opened" for the run, and
// every lookup that reaches it reports it again, as a lookup that read the
// sources afresh would. The answers of the index searches are kept per key.
// The cache belongs to the UserDirectory of the run; nothing here prints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/common/settings.h"

namespace tollpost {

// One user line of a text list, or one record of the BBS user file.
struct CachedUser {
    std::string name;
    std::string alias;
    bool has_comma = false;  // text lists: the line holds an alias part
};

// One walk over a source: the users in the order read, and the first user
// of each name and alias, keyed by the folded text (CompareUserNames'
// rule: ASCII letters lower case, up to a zero byte).
struct CachedWalk {
    std::vector<CachedUser> users;
    std::unordered_map<std::string, std::size_t> by_name;
    std::unordered_map<std::string, std::size_t> by_alias;  // only aliases a search may meet
};

struct CachedSource {
    UserSourceType type = UserSourceType::UserList;
    std::string path;
    bool tried = false;   // the file was opened (or failed to open) once
    bool opened = false;
    CachedWalk walk;      // text list lines; BBS records by their record length (search A)
    CachedWalk walk_240;  // BBS records in 240-byte steps (search B)
};

struct UserCache {
    std::vector<CachedSource> sources;  // by position in the configured list
    std::size_t files_read = 0;         // source files opened and read so far
    std::unordered_map<std::string, std::optional<std::string>> bbs_answers;       // index searches
    std::unordered_map<std::string, std::optional<std::string>> internet_answers;  // index searches
};

// The folded form of a name or key.
std::string FoldUserName(std::string_view text);

// Forgets everything kept (the index answers as well).
void ClearUserCache(UserCache* cache);

}  // namespace tollpost
