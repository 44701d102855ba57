// Header fields and packed stamps of the gateway's MessageHeader.
#include "gateway/msgbase/message_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace tollpost {
namespace {

TEST(MessageHeader, ClearZeroesEveryFieldOfTheRecord) {
    MessageHeader header;
    std::memset(static_cast<void*>(&header), 0xFF, sizeof header);
    ClearHeader(&header);
    MessageHeader zero;
    std::memset(static_cast<void*>(&zero), 0, sizeof zero);
    EXPECT_TRUE(SameHeader(header, zero));
}

TEST(MessageHeader, SameHeaderTellsAChangeInAnyField) {
    MessageHeader a;
    ClearHeader(&a);
    SetFrom(&a, "Joe");
    a.remainder.unique_id = 7;
    void (*changes[])(MessageHeader*) = {
        [](MessageHeader* h) { h->attr |= kAttrSent; },
        [](MessageHeader* h) { h->from[35] = 'x'; },
        [](MessageHeader* h) { h->to[0] = 'x'; },
        [](MessageHeader* h) { h->subject[71] = 'x'; },
        [](MessageHeader* h) { h->orig.point = 1; },
        [](MessageHeader* h) { h->dest.zone = 2; },
        [](MessageHeader* h) { h->written.time = 3; },
        [](MessageHeader* h) { h->arrived.date = 4; },
        [](MessageHeader* h) { h->remainder.utc_offset = -60; },
        [](MessageHeader* h) { h->remainder.reply_to = 5; },
        [](MessageHeader* h) { h->remainder.replies[8] = 6; },
        [](MessageHeader* h) { h->remainder.unique_id = 8; },
        [](MessageHeader* h) { h->remainder.ftsc_date[19] = 'x'; },
    };
    EXPECT_TRUE(SameHeader(a, a));
    for (std::size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        MessageHeader b = a;
        changes[i](&b);
        EXPECT_FALSE(SameHeader(a, b)) << "change " << i;
    }
}

TEST(MessageHeader, DeliveredHeaderIsSentPrivateScannedAndLocalUnlessTurnedOff) {
    Settings s;
    s.OwnAddress = {2, 250, 42, 7};
    for (bool no_local : {false, true}) {
        s.NoLocalFlag = no_local;
        MessageHeader h;
        std::memset(static_cast<void*>(&h), 0xFF, sizeof h);
        StartDeliveredHeader(s, &h);
        EXPECT_EQ(h.attr, kAttrPrivate | kAttrSent | kAttrScanned | (no_local ? 0 : kAttrLocal));
        MessageHeader want;
        ClearHeader(&want);
        want.attr = h.attr;
        want.orig = s.OwnAddress;
        EXPECT_TRUE(SameHeader(h, want)) << "all else zero";
    }
}

struct FieldCase {
    const char* name;
    void (*set)(MessageHeader*, std::string_view);
    std::string_view (*get)(const MessageHeader&);
    std::size_t width;
    char* (*field)(MessageHeader*);  // the field's bytes, then the next field's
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

    const char* bytes = field.field(&header);
    EXPECT_EQ(std::string(bytes, field.width), full);
    MessageHeader untouched;
    ClearHeader(&untouched);
    field.set(&untouched, "");
    std::memcpy(field.field(&untouched), full.data(), field.width);
    EXPECT_TRUE(SameHeader(header, untouched)) << "no other field is touched";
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
    const char* bytes = field.field(&header);
    for (std::size_t i = 3; i < field.width; ++i) ASSERT_EQ(bytes[i], 0) << i;

    field.set(&header, "");
    EXPECT_EQ(field.get(header), "");
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderField,
    ::testing::Values(
        FieldCase{"from", SetFrom, FromText, 36, [](MessageHeader* h) { return h->from; }},
        FieldCase{"to", SetTo, ToText, 36, [](MessageHeader* h) { return h->to; }},
        FieldCase{"subject", SetSubject, SubjectText, 72,
                  [](MessageHeader* h) { return h->subject; }}),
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
