// rollcall's reading of the BBS user file User.BBS and its writing of the
// text user list, and the joining of a file name to a path argument.
//
// User.BBS is read as consecutive 240-byte records (gateway/users/
// bbs_user_record.h); a record whose skip mark is not zero is left out, and
// a trailing piece shorter than a record is not a record. A read error is
// not the end of the file: the copy reports it, so that a list cut short
// never replaces a whole one. The list is written into a DurableFile, which
// takes its name only when the caller commits it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/durable_file.h"

namespace rollcall {

// Paths have room for 255 characters, file name included.
inline constexpr std::size_t kMaxPath = 255;

// Joins a file name to a path argument. An empty argument, "." or another
// one-character argument that names no folder becomes the file name (for
// "." the same file); a one-character folder such as "b" or "/" is joined
// like any other folder. Then: a path ending in a separator gets the name
// added; a path already ending in the name (any case) stays; else a
// separator and the name are added.
std::string JoinFileName(std::string_view path, std::string_view name);

enum class CopyResult { kDone, kReadFailed, kWriteFailed };

// Writes one line per record taken from users into list ("name" or
// "name, alias"), printing the progress count "\rUser N" on standard
// output; *count is the number of users taken. Stops at the first read or
// write failure. The list is neither committed nor abandoned here.
CopyResult CopyUsers(std::FILE* users, platform::DurableFile* list, int* count);

}  // namespace rollcall
