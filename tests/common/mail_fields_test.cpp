// Date and sender values of mail headers, as tables of cases.
#include "gateway/common/mail_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tollpost {
namespace {

struct FieldCase {
    const char* value;
    const char* expected;
};

TEST(MailFields, ConvertDate) {
    const FieldCase cases[] = {
        {"Tue, 5 Mar 1996 14:07 +0100", "03/05/96 14:07:00"},
        {"12 Feb 96 10:20", "02/12/96 10:20:00"},
        {"Mon, 12 Feb 1996 10:20:30 -0500 (EST)", "02/12/96 10:20:30"},
        {"Mon, 12 Feb 1996 10:20:30 -0500\n", "02/12/96 10:20:30"},
        {"Sat, 01 Jan 2000 00:00:01 +0000", "01/01/100 00:00:01"},
        {"Wed, 24 Dec 2025 23:59:59 GMT", "12/24/125 23:59:59"},
        {"12 FEBRUARY 1996 1:2", "02/12/96 1:2"},                    // a time of four characters stays
        {"12 Feb 1996", "02/12/96 "},                                // no time word: ends in the blank
        {"", "00/00/00 "},
        {"garbage", "00/00/00 "},
        {"x, y, z", "00/00/00 "},                                    // only the first comma counts
        {"1996 Feb 12 10:20", "02/12/96 10:20:00"},                  // 12 is the day: 1996 is too long
        {"ab cd 1996 Feb", "02/00/96 "},                             // a word that is no number gives 0
        {"10:20 11:30 5 May 1900", "05/05/1900 10:20:00"},           // 1900 itself is not cut
        {"5 May 1996 12345678901234567890123:00", "05/05/96 1234567890123456789"},
        {"  5\tMay   1996   10:20  ", "05/05/96 10:20:00"},
    };
    for (const FieldCase& c : cases) {
        char out[128];
        ConvertDate(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << '"' << c.value << '"';
    }
}

// What the reports show of a date text: two digits of its year, the rest
// as it stands.
TEST(MailFields, ShownDate) {
    const FieldCase cases[] = {
        {"12/25/126 10:00:00", "12/25/26 10:00:00"},
        {"01/01/100 00:00:01", "01/01/00 00:00:01"},
        {"03/05/96 14:07:00", "03/05/96 14:07:00"},
        {"05/05/1900 10:20:00", "05/05/00 10:20:00"},
        {"02/12/96 ", "02/12/96 "},
        {"00/00/00 ", "00/00/00 "},
        {"", ""},
        {"not a date", "not a date"},
        {"Wed Jun 30 21:49:08 1993", "Wed Jun 30 21:49:08 1993"},
    };
    for (const FieldCase& c : cases) EXPECT_EQ(ShownDate(c.value), c.expected) << '"' << c.value << '"';
}

TEST(MailFields, SenderAddress) {
    const FieldCase cases[] = {
        {"joe@host.example (Joe Bloggs)", "joe@host.example"},
        {"joe@host.example   (Joe)", "joe@host.example"},
        {"Joe Bloggs <joe@host.example>", "joe@host.example"},
        {"\"Bloggs, Joe\" <joe@host.example>", "joe@host.example"},
        {"Joe <joe@host.example> (at work)", "joe@host.example"},
        {"Joe <joe@host.example", "joe@host.example"},               // unclosed bracket: to the end
        {"joe@host.example", "joe@host.example"},
        {"joe@host.example>", "joe@host.example"},
        {"joe@host.example\n", "joe@host.example"},
        {"joe@host.example\r\n", "joe@host.example"},
        {"(only a comment", ""},
        {"", ""},
        {"<>", ""},
    };
    for (const FieldCase& c : cases) {
        char out[256];
        SenderAddress(c.value, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << '"' << c.value << '"';
    }
}

// Values longer than the caller's buffer are cut to fit, never overrun.
TEST(MailFields, OutputsAreCutToTheirSize) {
    std::string address = "<" + std::string(1000, 'a') + "@host>";
    char small[16];
    std::memset(small, 'Z', sizeof small);
    SenderAddress(address.c_str(), small, 8);
    EXPECT_STREQ(small, "aaaaaaa");
    EXPECT_EQ(small[8], 'Z');

    char date[12];
    std::memset(date, 'Z', sizeof date);
    ConvertDate("Tue, 5 Mar 1996 14:07 +0100", date, 10);
    EXPECT_STREQ(date, "03/05/96 ");
    EXPECT_EQ(date[10], 'Z');

    char untouched = 'Z';
    SenderAddress("joe@host", &untouched, 0);
    ConvertDate("5 Mar 1996", &untouched, 0);
    EXPECT_EQ(untouched, 'Z');
}

}  // namespace
}  // namespace tollpost
