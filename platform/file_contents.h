// Reading a whole file into memory, byte for byte.
//
// For small files that the system reads whole and writes anew (the inbox
// index, the user sources): the bytes as they stand, zero bytes and line
// ends included. Failures are returned (false, errno set), never printed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Replaces `contents` with every byte of the file at the path text. False
// when the file does not open, is a folder, or a read fails.
bool ReadFileContents(std::string_view path, std::string* contents);

}  // namespace platform
