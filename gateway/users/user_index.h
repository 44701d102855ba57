// The user indexes NameIndex and AliasIndex: finding and opening their files
// for a run, closing them, and the binary search over their records.
//
// An index is two files in one directory: a 128-byte header (NameIdx,
// AliasIdx) whose bytes 8-11 hold the record count, signed little-endian,
// and the records file (NameNdx, AliasNdx) of sorted 76-byte records. A
// missing, unreadable or empty index is no error: it stays closed and the
// lookups read the user sources instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"

namespace tollpost {

inline constexpr std::size_t kIndexHeaderSize = 128;
inline constexpr std::size_t kIndexRecordSize = 76;
inline constexpr std::size_t kIndexFieldSize = 36;

// One record of an index: its sort key (bytes 0-35) and the other name
// (bytes 36-71), each cut at its zero.
struct IndexRecord {
    std::string key;
    std::string other;
};

// Tries the UserF directory, then the Max2UserBBS directory, until a name
// index opens; the alias index is taken only from that same directory.
void OpenUserIndexes(const Settings& settings, UserDirectory* users);

// Closes the NameNdx handle, then the AliasNdx handle, when open.
void CloseUserIndexes(UserDirectory* users);

// Binary search of an open index for the key. A record that cannot be read
// whole (a count larger than the file) ends the search with nothing.
std::optional<IndexRecord> SearchUserIndex(const UserIndex& index, std::string_view key);

}  // namespace tollpost
