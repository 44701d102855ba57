// The time-stamp file (see time_stamp.h). A new stamp replaces the old one
// whole: it is written to a temporary file, flushed and renamed over it.
#include "gateway/common/time_stamp.h"

#include <cstdio>

#include "platform/bytes.h"
#include "platform/durable_file.h"
#include "platform/files.h"

namespace tollpost {

bool WriteTimeStamp(std::string_view path, std::int32_t value) {
    // A new copy takes the name only once it is on disk: a crash leaves the
    // old stamp, never an empty file that would read as 0 and make the next
    // run take the whole inbox again.
    unsigned char bytes[4];
    platform::PutLe32(bytes, static_cast<std::uint32_t>(value));
    return platform::WriteFileDurably(path, bytes, sizeof bytes);
}

std::int32_t ReadTimeStamp(std::string_view path) {
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return 0;
    unsigned char bytes[4];
    if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
    return static_cast<std::int32_t>(platform::GetLe32(bytes));
}

}  // namespace tollpost
