// What the library writes reads back: header fields, control information,
// text and lengths, for both kinds, with the translations a *.MSG file
// imposes (names cut to fit, zones and points in control lines, attributes
// above 16 bits lost).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;
using msgapi_test::ScratchDir;

namespace {

const std::string kName36 = "Konstantin Alexandrowitsch Petrovski";  // 36 characters

class msgapi_roundtrip : public ::testing::Test {
protected:
    void SetUp() override {
        msgapi::StartupInfo info;
        info.default_zone = 2;
        msgapi::OpenApi(info);
    }
    void TearDown() override { msgapi::CloseApi(); }

    msgapi::Area* Open(std::uint16_t kind, std::uint16_t mode = msgapi::kAreaCreateIfMissing) {
        std::string path = kind == msgapi::kKindSquish ? dir_ / "area" : dir_ / "netmail\\";
        return msgapi::OpenArea(path, mode, kind);
    }

    ScratchDir dir_;
};

std::string Text(const std::string& lines) { return lines + std::string(1, '\0'); }

void ExpectSameHeader(const msgapi::Header& want, const msgapi::Header& got) {
    unsigned char a[msgapi::kHeaderSize], b[msgapi::kHeaderSize];
    msgapi::EncodeHeader(want, a);
    msgapi::EncodeHeader(got, b);
    for (std::size_t i = 0; i < msgapi::kHeaderSize; ++i)
        ASSERT_EQ(a[i], b[i]) << "header byte " << i << " differs";
}

TEST(msgapi_header, EncodeDecodeIsFieldForField) {
    msgapi::Header h = msgapi_test::MakeHeader("From", kName36, "Subject", 0xC0030105u);
    h.orig = {1, 2, 3, 4};
    h.dest = {5, 6, 7, 8};
    h.utc_offset = -120;
    h.reply_to = 0x01020304u;
    for (int i = 0; i < 9; ++i) h.replies[i] = 100u + static_cast<std::uint32_t>(i);
    h.unique_id = 0xA1B2C3D4u;
    std::memcpy(h.ftsc_date, "05 Mar 24  14:30:46", 20);
    unsigned char raw[msgapi::kHeaderSize];
    msgapi::EncodeHeader(h, raw);
    EXPECT_EQ(0x05, raw[0]);
    EXPECT_EQ(0xC0, raw[3]);
    EXPECT_EQ('K', raw[40]);
    EXPECT_EQ(1, raw[148]);
    EXPECT_EQ(8, raw[162]);
    EXPECT_EQ(0x88, raw[172]);  // -120 little-endian
    EXPECT_EQ(0xFF, raw[173]);
    EXPECT_EQ(0x04, raw[174]);
    EXPECT_EQ(100, raw[178]);
    EXPECT_EQ(0xD4, raw[214]);
    EXPECT_EQ('0', raw[218]);
    msgapi::Header back;
    msgapi::DecodeHeader(raw, &back);
    ExpectSameHeader(h, back);
}

// Squish stores everything as handed over; the library adds the unique id
// and its valid bit, and zero bytes fill the text room up to the total.
TEST_F(msgapi_roundtrip, SquishKeepsEverything) {
    struct Case {
        const char* what;
        Piece piece;
    };
    std::string big;
    for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i) + " \x81\xe1 text\r";
    Case cases[] = {
        {"gateway style: total = text + control + 2",
         {msgapi_test::MakeHeader("Harald Sysop", "All", "Welcome", 0x00010109), Text("Hello\r\rall\r"),
          Text("\x01PID: Tollpost Vers 1.11d \x01MSGID: 2:250/42 5f3a1b2c"), 0}},
        {"36-character to-name, high attribute bits",
         {msgapi_test::MakeHeader("Ingrid", kName36, "Re: order", 0xC0040204u), Text("Dear K.\r"),
          Text("\x01MSGID: 2:250/42.3 1"), 0}},
        {"empty text, no control", {msgapi_test::MakeHeader("A", "B", "C"), "", "", 0}},
        {"70 KB of text", {msgapi_test::MakeHeader("Big", "All", "Long"), Text(big), Text("\x01" "CHRS: IBMPC 2"), 0}},
    };
    cases[0].piece.total = static_cast<std::uint32_t>(cases[0].piece.text.size() + cases[0].piece.control.size() + 2);

    msgapi::Area* area = Open(msgapi::kKindSquish, msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(++n, msgapi_test::WriteNew(area, c.piece));
        EXPECT_EQ(n, msgapi::HighestNumber(area));
    }
    ASSERT_EQ(0, msgapi::CloseArea(area));
    EXPECT_TRUE(msgapi_test::CheckSquish(dir_ / "area").empty());

    area = Open(msgapi::kKindSquish, msgapi::kAreaNormal);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(n, msgapi::HighestNumber(area));
    n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadBack r = msgapi_test::ReadWhole(area, ++n);
        ASSERT_TRUE(r.opened);
        msgapi::Header want = c.piece.header;
        want.unique_id = n;
        want.attr |= msgapi::kAttrUniqueIdValid;
        ExpectSameHeader(want, r.header);
        std::string text = c.piece.text;
        if (c.piece.total > text.size()) text.append(c.piece.total - text.size(), '\0');
        EXPECT_EQ(text, r.text);
        EXPECT_EQ(text.size(), r.returned);
        EXPECT_EQ(c.piece.control, r.control);
    }

    // Reading in pieces from an offset, and past the end.
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 4);
    ASSERT_NE(m, nullptr);
    std::string piece(1000, 'x');
    EXPECT_EQ(1000u, msgapi::ReadMessage(m, nullptr, 65000, 1000, piece.data(), 0, nullptr));
    EXPECT_EQ(Text(big).substr(65000, 1000), piece);
    std::uint32_t length = msgapi::TextLength(m);
    EXPECT_EQ(10u, msgapi::ReadMessage(m, nullptr, length - 10, 1000, piece.data(), 0, nullptr));
    EXPECT_EQ(0u, msgapi::ReadMessage(m, nullptr, length, 1000, piece.data(), 0, nullptr));
    msgapi::CloseMessage(m);
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// Appending writes continue the text; the rest of the room stays zero.
TEST_F(msgapi_roundtrip, AppendingWritesContinueTheText) {
    for (std::uint16_t kind : {msgapi::kKindSquish, msgapi::kKindMsg}) {
        SCOPED_TRACE(kind);
        msgapi::Area* area = Open(kind, msgapi::kAreaCreate);
        ASSERT_NE(area, nullptr);
        msgapi::Header h = msgapi_test::MakeHeader("A", "B", "parts");
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
        ASSERT_NE(m, nullptr);
        const std::string first = "first part\r", second = "second part\r";
        ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, first.data(), 11, 40, 0, nullptr));
        ASSERT_EQ(0, msgapi::WriteMessage(m, true, nullptr, second.data(), 12, 0, 0, nullptr));
        msgapi::CloseMessage(m);
        ReadBack r = msgapi_test::ReadWhole(area, 1);
        ASSERT_TRUE(r.opened);
        if (kind == msgapi::kKindSquish)
            EXPECT_EQ(first + second + std::string(17, '\0'), r.text);
        else
            EXPECT_EQ(first + second + std::string(1, '\0'), r.text);
        EXPECT_EQ(0, msgapi::CloseArea(area));
    }
}

// A *.MSG file has no room for zones, points, long names or high bits.
TEST_F(msgapi_roundtrip, MsgFileTranslation) {
    struct Case {
        const char* what;
        std::function<void(msgapi::Header&)> set;
        const char* address_lines;                           // control lines the library adds
        std::function<void(msgapi::Header&)> expect_change;  // on top of the written header
    };
    Case cases[] = {
        {"default zones, no points", [](msgapi::Header&) {}, "\x01INTL 2:250/0 2:250/42",
         [](msgapi::Header&) {}},
        {"other zones and both points",
         [](msgapi::Header& h) {
             h.orig = {1, 2, 3, 4};
             h.dest = {3, 250, 42, 7};
         },
         "\x01INTL 3:250/42 1:2/3\x01" "FMPT 4\x01TOPT 7", [](msgapi::Header&) {}},
        {"36-character names and subject cut by one",
         [](msgapi::Header& h) {
             std::memcpy(h.to, kName36.data(), 36);
             std::memcpy(h.from, kName36.data(), 36);
             std::memset(h.subject, 'S', 72);
         },
         "\x01INTL 2:250/0 2:250/42",
         [](msgapi::Header& h) {
             h.to[35] = 0;
             h.from[35] = 0;
             h.subject[71] = 0;
         }},
        {"attributes above 16 bits, unique id and replies lost",
         [](msgapi::Header& h) {
             h.attr = 0xC0030105u;
             h.unique_id = 77;
             h.utc_offset = 60;
             h.reply_to = 3;
             h.replies[0] = 9;
             h.replies[5] = 11;
         },
         "\x01INTL 2:250/0 2:250/42",
         [](msgapi::Header& h) {
             h.attr = 0x0105;
             h.unique_id = 0;
             h.utc_offset = 0;
             h.replies[5] = 0;
         }},
    };
    msgapi::Area* area = Open(msgapi::kKindMsg, msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Piece p{msgapi_test::MakeHeader("Harald Sysop", "Mail Robot", "Netmail"), Text("Hello\r\rrobot\r"),
                Text("\x01MSGID: 2:250/42 1\x01INTL 9:9/9 9:9/9\x01PID: Tollpost"), 0};
        p.header.written = {22659, 36285};  // 03 Apr 24 17:45:58 (seconds 59 stored as 58)
        std::memcpy(p.header.ftsc_date, "ignored", 8);
        c.set(p.header);
        ASSERT_EQ(++n, msgapi_test::WriteNew(area, p));

        ReadBack r = msgapi_test::ReadWhole(area, n);
        ASSERT_TRUE(r.opened);
        msgapi::Header want = p.header;
        std::memset(want.ftsc_date, 0, 20);
        std::memcpy(want.ftsc_date, "03 Apr 24  17:45:58", 19);
        c.expect_change(want);
        ExpectSameHeader(want, r.header);
        // The caller's own INTL line gives way to the one made from the header.
        EXPECT_EQ(Text(std::string(c.address_lines) + "\x01MSGID: 2:250/42 1\x01PID: Tollpost"), r.control);
        EXPECT_EQ(p.text, r.text);
        EXPECT_EQ(r.text.size(), r.returned);
    }
    EXPECT_EQ(0, msgapi::CloseArea(area));

    // The file itself: lower-case name, CR-ended control lines, one zero.
    std::vector<unsigned char> file = msgapi_test::ReadFile(dir_ / "netmail/1.msg");
    std::string body(file.begin() + 190, file.end());
    EXPECT_EQ("\x01INTL 2:250/0 2:250/42\r\x01MSGID: 2:250/42 1\r\x01PID: Tollpost\rHello\r\rrobot\r" +
                  std::string(1, '\0'),
              body);
}

// A header written back changes the header only; text and control stay.
TEST_F(msgapi_roundtrip, HeaderWriteBackKeepsTextAndControl) {
    for (std::uint16_t kind : {msgapi::kKindSquish, msgapi::kKindMsg}) {
        SCOPED_TRACE(kind);
        msgapi::Area* area = Open(kind, msgapi::kAreaCreate);
        ASSERT_NE(area, nullptr);
        Piece p{msgapi_test::MakeHeader("Sender", "Receiver", "C:\\FILES\\REPORT.TXT", msgapi::kAttrFile),
                Text("attached\r"), Text("\x01MSGID: 1"), 0};
        for (int i = 0; i < 3; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, p));
        ReadBack before = msgapi_test::ReadWhole(area, 2);
        ASSERT_TRUE(before.opened);

        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 2);
        ASSERT_NE(m, nullptr);
        msgapi::Header h;
        ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
        h.attr |= msgapi::kAttrSent | msgapi::kAttrReceived;
        std::memset(h.subject, 0, sizeof h.subject);
        std::memcpy(h.subject, "REPORT.TXT", 10);
        std::memcpy(h.to, "Somebody Else", 14);
        ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
        msgapi::CloseMessage(m);
        EXPECT_EQ(0, msgapi::CloseArea(area));

        area = Open(kind, msgapi::kAreaNormal);
        ASSERT_NE(area, nullptr);
        ReadBack after = msgapi_test::ReadWhole(area, 2);
        ASSERT_TRUE(after.opened);
        ExpectSameHeader(h, after.header);
        EXPECT_EQ(before.text, after.text);
        EXPECT_EQ(before.control, after.control);
        ReadBack other = msgapi_test::ReadWhole(area, 3);
        msgapi::Header third = before.header;
        if (kind == msgapi::kKindSquish) third.unique_id = 3;
        ExpectSameHeader(third, other.header);
        EXPECT_EQ(0, msgapi::CloseArea(area));
        if (kind == msgapi::kKindSquish) {
            auto problems = msgapi_test::CheckSquish(dir_ / "area");
            EXPECT_TRUE(problems.empty()) << problems.front();
        }
    }
}

// *.MSG numbers are file numbers: a gap does not open, a new message goes
// after the highest, and an area opened anew is emptied.
TEST_F(msgapi_roundtrip, MsgNumbersAreFileNumbers) {
    msgapi::Area* area = Open(msgapi::kKindMsg, msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    Piece p{msgapi_test::MakeHeader("A", "B", "C"), Text("x"), "", 0};
    for (int i = 0; i < 3; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, p));
    ASSERT_EQ(0, msgapi::KillMessage(area, 2));
    EXPECT_EQ(3u, msgapi::HighestNumber(area));
    EXPECT_EQ(2u, msgapi::MessageCount(area));
    ReadBack gap = msgapi_test::ReadWhole(area, 2);
    EXPECT_FALSE(gap.opened);
    EXPECT_EQ(msgapi::kErrNoEntry, gap.error);
    EXPECT_EQ(4u, msgapi_test::WriteNew(area, p));
    // A new message closed without a write leaves nothing behind.
    msgapi::Message* unused = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(unused, nullptr);
    msgapi::CloseMessage(unused);
    EXPECT_EQ(4u, msgapi::HighestNumber(area));

    // Names in any case; the next number after 1 is 3, past the gap.
    std::filesystem::rename(dir_ / "netmail/3.msg", dir_ / "netmail/3.MSG");
    msgapi::Message* first = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
    ASSERT_NE(first, nullptr);
    msgapi::CloseMessage(first);
    msgapi::Message* next = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(3u, msgapi::CurrentNumber(area));
    msgapi::CloseMessage(next);
    EXPECT_EQ(0, msgapi::CloseArea(area));

    area = Open(msgapi::kKindMsg, msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// Opening: what must exist, what is created, in any case of the name.
TEST_F(msgapi_roundtrip, OpeningAreas) {
    EXPECT_EQ(nullptr, msgapi::OpenArea(dir_ / "missing", msgapi::kAreaNormal, msgapi::kKindSquish));
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    EXPECT_EQ(nullptr, msgapi::OpenArea(dir_ / "missing/", msgapi::kAreaNormal, msgapi::kKindMsg));
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());

    msgapi::Area* area = msgapi::OpenArea(dir_ / "Email", msgapi::kAreaCreateIfMissing, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    EXPECT_EQ(0, msgapi::CloseArea(area));
    std::vector<unsigned char> sqd = msgapi_test::ReadFile(dir_ / "Email.sqd");
    ASSERT_EQ(256u, sqd.size());
    EXPECT_EQ(256u, sqd[0] | (sqd[1] << 8));
    EXPECT_EQ(1u, sqd[20]);   // next unique id
    EXPECT_EQ(28u, sqd[130]); // frame header length
    EXPECT_EQ(0u, msgapi_test::ReadFile(dir_ / "Email.sqi").size());

    std::filesystem::rename(dir_ / "Email.sqd", dir_ / "EMAIL.SQD");
    std::filesystem::rename(dir_ / "Email.sqi", dir_ / "EMAIL.SQI");
    area = msgapi::OpenArea(dir_ / "email", msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    Piece p{msgapi_test::MakeHeader("A", "B", "C"), Text("x"), "", 0};
    EXPECT_EQ(1u, msgapi_test::WriteNew(area, p));
    EXPECT_EQ(0, msgapi::CloseArea(area));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "email.sqd"));

    area = msgapi::OpenArea(dir_ / "new\\", msgapi::kAreaCreateIfMissing, msgapi::kKindMsg);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0, msgapi::CloseArea(area));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "new"));

    // An area with a message open does not close.
    area = msgapi::OpenArea(dir_ / "email", msgapi::kAreaNormal, msgapi::kKindSquish);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(-1, msgapi::CloseArea(area));
    EXPECT_EQ(msgapi::kErrMessagesOpen, msgapi::LastError());
    msgapi::CloseMessage(m);
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

}  // namespace
