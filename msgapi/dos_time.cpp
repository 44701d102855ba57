// Packed DOS dates and times (see dos_time.h). Pure conversions; nothing
// here fails.
#include "msgapi/dos_time.h"

#include <cstring>

#include "platform/times.h"

namespace msgapi {

namespace {

unsigned Clamp(int value, int low, int high) {
    return static_cast<unsigned>(value < low ? low : (value > high ? high : value));
}

}  // namespace

std::uint16_t PackDate(const std::tm& when) {
    unsigned day = Clamp(when.tm_mday, 1, 31);
    // Held before the offsets are applied, so no field can overflow.
    unsigned month = Clamp(when.tm_mon, 0, 11) + 1;
    unsigned years = Clamp(when.tm_year, 80, 80 + 127) - 80;
    return static_cast<std::uint16_t>(day | (month << 5) | (years << 9));
}

std::uint16_t PackTime(const std::tm& when) {
    unsigned halves = Clamp(when.tm_sec, 0, 59) / 2;  // a leap second (60) counts as 59
    unsigned minutes = Clamp(when.tm_min, 0, 59);
    unsigned hours = Clamp(when.tm_hour, 0, 23);
    return static_cast<std::uint16_t>(halves | (minutes << 5) | (hours << 11));
}

Stamp PackStamp(const std::tm& when) {
    Stamp stamp;
    stamp.date = PackDate(when);
    stamp.time = PackTime(when);
    return stamp;
}

void UnpackDate(std::uint16_t date, std::tm* when) {
    when->tm_mday = date & 0x1F;
    when->tm_mon = ((date >> 5) & 0x0F) - 1;
    when->tm_year = (date >> 9) + 80;
}

void UnpackTime(std::uint16_t time, std::tm* when) {
    when->tm_sec = (time & 0x1F) * 2;
    when->tm_min = (time >> 5) & 0x3F;
    when->tm_hour = time >> 11;
}

void FormatTextDate(const std::tm& when, char out[20]) {
    unsigned day = static_cast<unsigned>(when.tm_mday);
    unsigned year = static_cast<unsigned>(1900 + when.tm_year) % 100;
    unsigned seconds = static_cast<unsigned>(when.tm_sec);
    unsigned minutes = static_cast<unsigned>(when.tm_min);
    unsigned hours = static_cast<unsigned>(when.tm_hour);
    const char* name =
        when.tm_mon >= 0 && when.tm_mon <= 11 ? platform::kMonthNames[when.tm_mon] : "Jan";
    // "DD Mon YY  HH:MM:SS", each number in two digits.
    auto two = [](char* at, unsigned value) {
        at[0] = static_cast<char>('0' + value % 100 / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    std::memset(out, 0, 20);
    std::memcpy(out, "00 Jan 00  00:00:00", 19);
    two(out, day);
    std::memcpy(out + 3, name, 3);
    two(out + 7, year);
    two(out + 11, hours);
    two(out + 14, minutes);
    two(out + 17, seconds);
}

}  // namespace msgapi
