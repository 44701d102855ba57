// Readers of the user sources: the text user lists (UserFile, alias files)
// and the BBS user file User.BBS.
//
// Each search opens its file, reads it from the start and closes it; the
// run's lookups read each file once into their cache instead (user_load.h)
// and answer as these searches do. The readers print nothing: a file that
// does not open is reported back, and the lookup that walks the sources
// owns the message. A folder given as a source is treated as a file that
// does not open.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/users/bbs_user_record.h"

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

SourceAnswer SearchUserList(std::string_view path, std::string_view key, WantedName wanted);

SourceAnswer SearchBbsUserFile(std::string_view path, std::string_view key, WantedName wanted,
                               bool use_bbs_alias);

}  // namespace tollpost
