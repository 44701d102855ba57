// Times: seconds since 1970 as a signed 32-bit number, file access times and
// local time (which follows TZ).
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace platform {

std::int32_t CurrentTime();

// The file's last-access time (st_atime; st_mtime where the file system
// reports 0). Returns false when the file cannot be examined.
bool LastAccessTime(std::string_view path, std::int32_t* time);

// Local broken-down time of a time.
std::tm LocalTime(std::int32_t time);

// The months' three-letter English names, in tm_mon order (0 is January),
// as dates in mail headers, message headers and queue files write them.
inline constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace platform
