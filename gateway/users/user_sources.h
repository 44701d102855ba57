// Readers of the user sources: the text user lists (UserFile, alias files)
// and the BBS user file User.BBS.
//
// Each search opens its file, reads it from the start and closes it; the
// loader reads a file once, front to back, into the run's cache
// (user_cache.h), and the cached answer is the one the search would give. The readers print
// nothing: a file that does not open is reported back, and the lookup that
// walks the sources owns the message. A folder given as a source is
// treated as a file that does not open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/users/user_cache.h"
#include "platform/bbs_user_record.h"

namespace tollpost {

// Which lookup a search serves: the BBS name (search A) or the Internet
// name (search B).
enum class WantedName { BbsName, InternetName };

struct SourceAnswer {
    bool opened = false;
    std::optional<std::string> name;  // never an empty text
};

// Text user lists are read in pieces of at most this many bytes.
inline constexpr std::size_t kUserListPiece = 127;

// BBS user file records: the layout rollcall reads too.
using platform::kBbsRecordRead;

SourceAnswer SearchUserList(std::string_view path, std::string_view key, WantedName wanted);

SourceAnswer SearchBbsUserFile(std::string_view path, std::string_view key, WantedName wanted,
                               bool use_bbs_alias);

// Reads the file of the source (its type and path) whole into its walks,
// in one pass. False, and the walks empty, when it does not open (or, for
// the BBS user file, a read fails).
bool LoadUserSource(CachedSource* source);

// What the search of the source would answer for the key, from its walks;
// makes the table the answer is looked up in when it is the first time a
// lookup asks for it.
std::optional<std::string> AskCachedSource(CachedSource& source, std::string_view key,
                                           WantedName wanted, bool use_bbs_alias);

}  // namespace tollpost
