// rollcall's view of the BBS user file User.BBS and the text user list it
// writes.
//
// User.BBS is read as consecutive 240-byte records; a record whose skip
// mark (bytes 180-183) is not zero is left out. The name (from byte 0) ends
// at its zero or at the alias field; the alias (from byte 72) ends at its
// zero or at the record-length byte 161, so no text is ever taken from
// beyond its own field.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace rollcall {

inline constexpr std::size_t kRecordSize = 240;
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameWidth = 72;
inline constexpr std::size_t kAliasOffset = 72;
inline constexpr std::size_t kAliasWidth = 89;
inline constexpr std::size_t kSkipOffset = 180;

// Paths have room for 255 characters, file name included.
inline constexpr std::size_t kMaxPath = 255;

// Joins a file name to a path argument: a path shorter than two characters
// becomes the file name; a path ending in a separator gets the name added;
// a path already ending in the name (any case) stays; else a separator and
// the name are added.
std::string JoinFileName(std::string_view path, std::string_view name);

// Writes one line per record taken from users into list, printing the
// progress count on standard output. Returns the number of users written.
int CopyUsers(std::FILE* users, std::FILE* list);

}  // namespace rollcall
