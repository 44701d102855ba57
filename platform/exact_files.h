// Files under exact host names in a folder the caller has resolved already:
// new files created exclusively and written through stdio, flushed to disk,
// given a second name only when that name is free, and removed.
//
// The other file calls look for a missing name again in another case, which
// reads the whole folder; a writer that makes many files of its own names in
// one busy folder (the sendmail queue) uses these instead and pays one
// system call per name. Failures are returned (null or false with errno
// set), never printed.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The host path of a folder text, resolved once ("\" becomes "/", a missing
// component is looked for in another case), ending with "/" unless empty.
std::string FolderHostPath(std::string_view folder);

// True when anything exists at the host path (lstat, no case search).
bool ExistsExact(const char* host_path);

// Creates a new file at the host path for writing, exclusively
// (O_CREAT|O_EXCL, no symbolic link followed) with the mode (the umask
// applies). Null with errno on failure: EEXIST when the name is taken.
std::FILE* CreateExclusiveExact(const char* host_path, int mode = 0600);

// Writes out the stream's buffer and flushes the file's data to disk.
bool FlushToDisk(std::FILE* file);

// Closes the stream; false when a buffered write or the close failed.
bool CloseStream(std::FILE* file);

// Gives the file at `existing` the second name `new_path` (link(2)), which
// fails with EEXIST when the name is taken: two writers never get the same
// name.
bool LinkExact(const char* existing, const char* new_path);

// unlink(2) of the host path.
bool RemoveExact(const char* host_path);

// Flushes the entries of a folder (after creating, linking or removing in
// it) to disk. The folder "" is the working folder.
bool SyncFolderExact(const char* host_folder);
// The same for the folder that holds the host path ("." for a bare name,
// "/" for a name in the root).
bool SyncFolderOfExact(const std::string& host_path);

}  // namespace platform
