// Header fields and packed stamps of the gateway's MessageHeader.
#include "gateway/msgbase/message_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace tollpost {
namespace {

TEST(MessageHeader, ClearZeroesAllBytesOfTheRecord) {
    MessageHeader header;
    std::memset(static_cast<void*>(&header), 0xFF, sizeof header);
    ClearHeader(&header);
    unsigned char bytes[kHeaderBytes];
    EncodeHeaderBytes(header, bytes);
    for (std::size_t i = 0; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

struct FieldCase {
    const char* name;
    void (*set)(MessageHeader*, std::string_view);
    std::string_view (*get)(const MessageHeader&);
    std::size_t width;
    std::size_t offset;  // of the field in the 238-byte record
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

class HeaderField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderField, ValueFillingTheFieldKeepsNoZero) {
    const FieldCase& field = GetParam();
    MessageHeader header;
    ClearHeader(&header);
    std::string full(field.width, 'x');
    full.front() = 'A';
    full.back() = 'Z';
    field.set(&header, full);
    EXPECT_EQ(field.get(header), full);

    unsigned char bytes[kHeaderBytes];
    EncodeHeaderBytes(header, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + field.offset, field.width), full);
    EXPECT_EQ(bytes[field.offset + field.width], 0) << "the next field is untouched";
}

TEST_P(HeaderField, LongerValueIsCutAndShorterOneLeavesNoOldBytes) {
    const FieldCase& field = GetParam();
    MessageHeader header;
    ClearHeader(&header);
    std::string longer(field.width + 5, 'y');
    field.set(&header, longer);
    EXPECT_EQ(field.get(header), std::string(field.width, 'y'));

    field.set(&header, "Joe");
    EXPECT_EQ(field.get(header), "Joe");
    unsigned char bytes[kHeaderBytes];
    EncodeHeaderBytes(header, bytes);
    for (std::size_t i = 3; i < field.width; ++i) ASSERT_EQ(bytes[field.offset + i], 0) << i;

    field.set(&header, "");
    EXPECT_EQ(field.get(header), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderField,
    ::testing::Values(FieldCase{"from", SetFrom, FromText, 36, 4},
                      FieldCase{"to", SetTo, ToText, 36, 40},
                      FieldCase{"subject", SetSubject, SubjectText, 72, 76}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

std::tm Time(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    return when;
}

struct PackCase {
    std::tm when;
    std::uint16_t date;
    std::uint16_t time;
    int second_back;  // the second that unpacking gives
};

TEST(PackedStamp, Table) {
    const PackCase cases[] = {
        {Time(1980, 1, 1, 0, 0, 0), 0x0021, 0x0000, 0},
        {Time(1980, 1, 1, 0, 0, 1), 0x0021, 0x0000, 0},   // odd second: the even one below
        {Time(1999, 6, 15, 8, 30, 3), (19 << 9) | (6 << 5) | 15, (8 << 11) | (30 << 5) | 1, 2},
        {Time(2026, 12, 22, 12, 52, 21), 23958, 26250, 20},
        {Time(2000, 2, 29, 23, 59, 58), (20 << 9) | (2 << 5) | 29, 0xBF7D, 58},
        {Time(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D, 58},  // seconds 59 are stored as 29
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.when.tm_year + 1900) + " sec " + std::to_string(c.when.tm_sec));
        EXPECT_EQ(PackDate(c.when), c.date);
        EXPECT_EQ(PackTime(c.when), c.time);
        EXPECT_EQ(PackTime(c.when) & 0x1F, c.when.tm_sec / 2);
        PackedStamp stamp = PackStamp(c.when);
        EXPECT_EQ(stamp.date, c.date);
        EXPECT_EQ(stamp.time, c.time);

        std::tm back{};
        UnpackDate(c.date, &back);
        UnpackTime(c.time, &back);
        EXPECT_EQ(back.tm_year, c.when.tm_year);
        EXPECT_EQ(back.tm_mon, c.when.tm_mon);
        EXPECT_EQ(back.tm_mday, c.when.tm_mday);
        EXPECT_EQ(back.tm_hour, c.when.tm_hour);
        EXPECT_EQ(back.tm_min, c.when.tm_min);
        EXPECT_EQ(back.tm_sec, c.second_back);
    }
}

TEST(PackedStamp, YearsOutsideTheFieldAreHeldAtItsEnds) {
    EXPECT_EQ(PackDate(Time(1979, 12, 31, 0, 0, 0)) >> 9, 0);
    EXPECT_EQ(PackDate(Time(2108, 1, 1, 0, 0, 0)) >> 9, 127);
    EXPECT_EQ(PackDate(Time(2108, 1, 1, 0, 0, 0)) & 0x1FF, (1 << 5) | 1);
}

}  // namespace
}  // namespace tollpost
