// Directory search with old-style wildcard patterns.
//
// A search lists the regular files of one directory whose names match a
// pattern without regard to case, in ascending byte order, so that runs are
// repeatable. Names that begin with "." (hidden files) and directories are
// never listed. A directory that cannot be read gives an empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Matches a name against a pattern in the old wildcard sense, ignoring
// ASCII case: "*" any run, "?" any one character; a pattern ending in ".*"
// also matches names without a dot, so "*.*" matches every name and
// "qf*.*" every name that begins with "qf".
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The names (not paths) of the regular files in the directory that match
// the pattern, sorted in ascending byte order.
std::vector<std::string> ListFiles(std::string_view directory, std::string_view pattern);

}  // namespace platform
