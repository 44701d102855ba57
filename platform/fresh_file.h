// New private files in a folder that other users may share (the TMP folder
// of the outbound scan's work file and transit files).
//
// The file is made new every time: an entry that stands under the name (a
// stale file of an earlier run, or a symbolic link someone put there) is
// removed first, the link itself and never what it points to, and the file
// is then created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600. So no link
// is ever followed and no file of another user is written into: an entry
// that cannot be removed (another user's, in a sticky folder) or a folder
// under the name makes the creation fail. Failures are returned (null with
// errno set), never printed.
#pragma once

#include <cstdio>
#include <string_view>

namespace platform {

// Creates the file at the path text (resolved as for opening, so a stale
// file in another case is the one replaced) for writing, as above.
std::FILE* CreateFreshFile(std::string_view path);

// The same at a host path, as a descriptor open for reading and writing;
// -1 with errno on failure.
int CreateFreshDescriptor(const std::string& host_path);

}  // namespace platform
