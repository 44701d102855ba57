// The time-stamp file (see time_stamp.h).
#include "gateway/run/time_stamp.h"

#include <cstdio>

#include "platform/bytes.h"
#include "platform/files.h"

namespace tollpost {

bool WriteTimeStamp(std::string_view path, std::int32_t value) {
    platform::Stream file = platform::OpenStream(path, "wb");
    if (!file) return false;
    unsigned char bytes[4];
    platform::PutLe32(bytes, static_cast<std::uint32_t>(value));
    bool written = std::fwrite(bytes, 1, sizeof bytes, file.get()) == sizeof bytes;
    return std::fclose(file.release()) == 0 && written;
}

std::int32_t ReadTimeStamp(std::string_view path) {
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return 0;
    unsigned char bytes[4];
    if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
    return static_cast<std::int32_t>(platform::GetLe32(bytes));
}

}  // namespace tollpost
