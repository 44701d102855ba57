// Whole-file reads (see file_contents.h).
#include "platform/file_contents.h"

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

namespace platform {

bool ReadFileContents(std::string_view path, std::string* contents) {
    contents->clear();
    if (IsDirectory(path)) {
        errno = EISDIR;
        return false;
    }
    Stream file = OpenStream(path, "rb");
    if (!file) return false;
    char block[16384];
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file.get());
        contents->append(block, got);
        if (got < sizeof block) break;
    }
    return std::ferror(file.get()) == 0;
}

}  // namespace platform
