// Packed DOS dates and times: field layout, halved seconds, values held at
// the ends of their fields, and unpacking back.
#include "msgapi/dos_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace msgapi {
namespace {

std::tm Make(int year, int mon, int mday, int hour, int min, int sec) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    return t;
}

struct PackCase {
    std::tm when;
    std::uint16_t date;
    std::uint16_t time;
};

TEST(DosTime, Packs) {
    const PackCase cases[] = {
        {Make(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000},
        {Make(2026, 3, 4, 5, 6, 9), static_cast<std::uint16_t>(4 | (3 << 5) | (46 << 9)),
         static_cast<std::uint16_t>(4 | (6 << 5) | (5 << 11))},  // odd second stored as 8
        {Make(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D},
        {Make(2026, 6, 30, 23, 59, 60), static_cast<std::uint16_t>(30 | (6 << 5) | (46 << 9)),
         0xBF7D},                                                // leap second held at 59
        {Make(1970, 1, 1, 0, 0, 0), 0x0021, 0x0000},             // before 1980: held at 1980
        {Make(2200, 1, 1, 0, 0, 0), static_cast<std::uint16_t>(0x0021 | (127 << 9)), 0},
        {Make(2000, 0, 0, -1, -5, -3), static_cast<std::uint16_t>(1 | (1 << 5) | (20 << 9)), 0},
        {Make(2000, 14, 40, 30, 70, 99), static_cast<std::uint16_t>(31 | (12 << 5) | (20 << 9)),
         0xBF7D},
    };
    for (const PackCase& c : cases) {
        EXPECT_EQ(PackDate(c.when), c.date) << c.when.tm_year << "-" << c.when.tm_mon;
        EXPECT_EQ(PackTime(c.when), c.time) << c.when.tm_hour << ":" << c.when.tm_min;
        Stamp stamp = PackStamp(c.when);
        EXPECT_EQ(stamp.date, c.date);
        EXPECT_EQ(stamp.time, c.time);
    }
}

TEST(DosTime, ExtremeFieldsDoNotOverflow) {
    std::tm t{};
    t.tm_year = INT_MAX;
    t.tm_mon = INT_MAX;
    t.tm_mday = INT_MIN;
    EXPECT_EQ(PackDate(t), static_cast<std::uint16_t>(1 | (12 << 5) | (127 << 9)));
    t.tm_year = INT_MIN;
    t.tm_mon = INT_MIN;
    EXPECT_EQ(PackDate(t), static_cast<std::uint16_t>(1 | (1 << 5)));
}

TEST(DosTime, UnpacksAndLeavesTheOtherFields) {
    std::tm t{};
    t.tm_hour = 17;
    UnpackDate(PackDate(Make(2026, 3, 4, 0, 0, 0)), &t);
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 2);
    EXPECT_EQ(t.tm_mday, 4);
    EXPECT_EQ(t.tm_hour, 17);

    t.tm_mday = 9;
    UnpackTime(PackTime(Make(1980, 1, 1, 23, 59, 59)), &t);
    EXPECT_EQ(t.tm_hour, 23);
    EXPECT_EQ(t.tm_min, 59);
    EXPECT_EQ(t.tm_sec, 58);
    EXPECT_EQ(t.tm_mday, 9);

    // An unset date reads as the fields stand: day 0 of month 0 of 1980.
    UnpackDate(0, &t);
    EXPECT_EQ(t.tm_year, 80);
    EXPECT_EQ(t.tm_mon, -1);
    EXPECT_EQ(t.tm_mday, 0);
    // Every bit of a time is taken, even beyond a day's range.
    UnpackTime(0xFFFF, &t);
    EXPECT_EQ(t.tm_hour, 31);
    EXPECT_EQ(t.tm_min, 63);
    EXPECT_EQ(t.tm_sec, 62);
}

TEST(DosTime, TextDateTable) {
    std::tm damaged{};
    UnpackDate(0, &damaged);       // month -1, day 0
    UnpackTime(0xFFFF, &damaged);  // 31:63:62
    const struct {
        std::tm when;
        const char* text;
    } cases[] = {
        {Make(2026, 12, 25, 9, 5, 7), "25 Dec 26  09:05:07"},  // an odd second as it is
        {Make(1999, 1, 1, 0, 0, 0), "01 Jan 99  00:00:00"},
        {Make(2000, 6, 30, 23, 59, 59), "30 Jun 00  23:59:59"},
        {damaged, "00 Jan 80  31:63:62"},
    };
    for (const auto& c : cases) {
        char out[20];
        std::memset(out, 'x', sizeof out);
        FormatTextDate(c.when, out);
        EXPECT_EQ(std::string(out, 20), std::string(c.text) + '\0');
    }
}

}  // namespace
}  // namespace msgapi
