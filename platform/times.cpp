// Times as signed 32-bit seconds since 1970 (see times.h).
#include "platform/times.h"

#include <sys/stat.h>

#include <string>

#include "platform/path.h"

namespace platform {

std::int32_t CurrentTime() { return static_cast<std::int32_t>(std::time(nullptr)); }

bool LastAccessTime(std::string_view path, std::int32_t* time) {
    std::string host = ResolvePath(path);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return false;
    std::time_t t = st.st_atime != 0 ? st.st_atime : st.st_mtime;
    *time = static_cast<std::int32_t>(t);
    return true;
}

std::tm LocalTime(std::int32_t time) {
    std::time_t t = time;
    std::tm result{};
    ::localtime_r(&t, &result);
    return result;
}

}  // namespace platform
