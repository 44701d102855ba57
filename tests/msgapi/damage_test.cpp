// Damaged files never crash the library or make it read past the data: the
// damaged message does not open (or the area is reported corrupt), and
// everything else in the area still reads and takes new messages.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;

namespace {

using Bytes = std::vector<unsigned char>;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

constexpr int kMessages = 5;
constexpr std::uint32_t kDamaged = 3;  // the message a damage of one message hits

Piece PieceOf(int i) {
    return {msgapi_test::MakeHeader("From", "To " + std::to_string(i), "message " + std::to_string(i)),
            "text of message " + std::to_string(i) + "\r" + std::string(300u * i, 't') + std::string(1, '\0'),
            "\x01MSGID: " + std::to_string(i) + std::string(1, '\0'), 0};
}

// Whether a message reads back as written.
void ExpectIntact(msgapi::Area* area, std::uint32_t number, int written_as) {
    ReadBack r = msgapi_test::ReadWhole(area, number);
    ASSERT_TRUE(r.opened) << "message " << number << " error " << r.error;
    Piece p = PieceOf(written_as);
    EXPECT_STREQ(p.header.subject, r.header.subject);
    EXPECT_EQ(p.text, r.text);
    EXPECT_EQ(p.control, r.control);
}

enum class Outcome { kAreaCorrupt, kMessageBad };

// Writes kMessages healthy messages into a new Squish area, then applies
// the damage to its two files; sqd and sqi get the damaged contents.
template <typename Damage>
void WriteDamagedSquish(const std::string& base, const Damage& damage, Bytes& sqd, Bytes& sqi) {
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= kMessages; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    sqd = msgapi_test::ReadFile(base + ".sqd");
    sqi = msgapi_test::ReadFile(base + ".sqi");
    damage(sqd, sqi);
    msgapi_test::WriteFile(base + ".sqd", sqd);
    msgapi_test::WriteFile(base + ".sqi", sqi);
}

struct SquishDamage {
    const char* what;
    Outcome outcome;
    std::function<void(Bytes& sqd, Bytes& sqi)> damage;
};

TEST(msgapi_damage, SquishFiles) {
    // Frame offsets of the messages, from the index of a sound area.
    const SquishDamage cases[] = {
        {"data file cut inside the last message", Outcome::kAreaCorrupt,
         [](Bytes& d, Bytes&) { d.resize(d.size() - 100); }},
        {"data file cut inside the base header", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) { d.resize(100); }},
        {"empty data file", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) { d.clear(); }},
        {"wrong base header length", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) { d[0] = 0x20; }},
        {"message count past the index", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) {
             Put32(d, 4, 9);
             Put32(d, 8, 9);
         }},
        {"message count of all ones", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) {
             Put32(d, 4, 0xFFFFFFFFu);
             Put32(d, 8, 0xFFFFFFFFu);
         }},
        {"first frame past the end", Outcome::kAreaCorrupt, [](Bytes& d, Bytes&) { Put32(d, 104, 0x7FFFFFF0u); }},
        {"index cut short", Outcome::kAreaCorrupt, [](Bytes&, Bytes& i) { i.resize(i.size() - 12); }},
        {"wrong frame id", Outcome::kMessageBad,
         [](Bytes& d, Bytes& i) { Put32(d, Get32(i, (kDamaged - 1) * 12), 0x12345678u); }},
        {"index offset past the end of the file", Outcome::kMessageBad,
         [](Bytes&, Bytes& i) { Put32(i, (kDamaged - 1) * 12, 0x00F00000u); }},
        {"index offset inside the base header", Outcome::kMessageBad,
         [](Bytes&, Bytes& i) { Put32(i, (kDamaged - 1) * 12, 16); }},
        {"index offset into the middle of a frame", Outcome::kMessageBad,
         [](Bytes&, Bytes& i) { Put32(i, (kDamaged - 1) * 12, Get32(i, (kDamaged - 1) * 12) + 100); }},
        {"index offset 0", Outcome::kMessageBad, [](Bytes&, Bytes& i) { Put32(i, (kDamaged - 1) * 12, 0); }},
        {"message length larger than its frame", Outcome::kMessageBad, [](Bytes& d, Bytes& i) {
             std::uint32_t f = Get32(i, (kDamaged - 1) * 12);
             Put32(d, f + 16, Get32(d, f + 12) + 1);
         }},
        {"control length larger than the message", Outcome::kMessageBad, [](Bytes& d, Bytes& i) {
             std::uint32_t f = Get32(i, (kDamaged - 1) * 12);
             Put32(d, f + 20, 0xFFFFFF00u);
         }},
        {"message length below a header", Outcome::kMessageBad, [](Bytes& d, Bytes& i) {
             Put32(d, Get32(i, (kDamaged - 1) * 12) + 16, 10);
         }},
        {"frame length past the end of the file", Outcome::kMessageBad, [](Bytes& d, Bytes& i) {
             std::uint32_t f = Get32(i, (kDamaged - 1) * 12);
             Put32(d, f + 12, 0x7FFFFFF0u);
             Put32(d, f + 16, 0x7FFFFFF0u);
         }},
        {"index record points at a free frame", Outcome::kMessageBad, [](Bytes& d, Bytes& i) {
             d[Get32(i, (kDamaged - 1) * 12) + 24] = 1;
         }},
    };

    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    for (const SquishDamage& c : cases) {
        SCOPED_TRACE(c.what);
        msgapi_test::ScratchDir dir;
        const std::string base = dir / "area";
        Bytes sqd, sqi;
        ASSERT_NO_FATAL_FAILURE(WriteDamagedSquish(base, c.damage, sqd, sqi));

        msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish);
        if (c.outcome == Outcome::kAreaCorrupt) {
            EXPECT_EQ(nullptr, area);
            EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
            if (area) msgapi::CloseArea(area);
            continue;
        }
        ASSERT_NE(area, nullptr);
        ASSERT_EQ(static_cast<std::uint32_t>(kMessages), msgapi::HighestNumber(area));
        for (std::uint32_t n = 1; n <= kMessages; ++n) {
            if (n == kDamaged) {
                ReadBack r = msgapi_test::ReadWhole(area, n);
                EXPECT_FALSE(r.opened);
                EXPECT_TRUE(r.error == msgapi::kErrBadMessage || r.error == msgapi::kErrCorrupt) << r.error;
                msgapi::Message* rw = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, n);
                EXPECT_EQ(nullptr, rw);
                if (rw) msgapi::CloseMessage(rw);
            } else {
                ExpectIntact(area, n, static_cast<int>(n));
            }
        }
        // The area still takes a new message, and the old ones stay.
        ASSERT_EQ(static_cast<std::uint32_t>(kMessages + 1), msgapi_test::WriteNew(area, PieceOf(9)));
        ExpectIntact(area, kMessages + 1, 9);
        for (std::uint32_t n = 1; n <= kMessages; ++n)
            if (n != kDamaged) ExpectIntact(area, n, static_cast<int>(n));
        EXPECT_EQ(0, msgapi::CloseArea(area));
    }
    msgapi::CloseApi();
}

// A base header damaged after the area was opened: the highest number is
// reported as all ones, and nothing is written into it.
TEST(msgapi_damage, SquishBaseDamagedWhileOpen) {
    msgapi_test::ScratchDir dir;
    const std::string base = dir / "area";
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(1)));
    Bytes sqd = msgapi_test::ReadFile(base + ".sqd");
    sqd[130] = 99;
    msgapi_test::WriteFile(base + ".sqd", sqd);
    EXPECT_EQ(msgapi::kFailed, msgapi::HighestNumber(area));
    EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
    EXPECT_EQ(0u, msgapi_test::WriteNew(area, PieceOf(2)));
    EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
    EXPECT_EQ(sqd, msgapi_test::ReadFile(base + ".sqd"));
    msgapi::CloseArea(area);
}

// Damaged links: a change that would follow them fails before it writes
// anything, and every message still reads.
TEST(msgapi_damage, SquishLinksAreCheckedBeforeAChange) {
    struct Case {
        const char* what;
        std::function<void(Bytes& sqd, Bytes& sqi)> damage;
        bool kill;  // else: write a new message
        std::uint32_t altered = 0;  // a message whose bytes the damage itself changes
    } cases[] = {
        {"previous link of the deleted message points nowhere",
         [](Bytes& d, Bytes& i) { Put32(d, Get32(i, (kDamaged - 1) * 12) + 8, 0x00F00000u); }, true},
        {"next link of the deleted message points into a frame",
         [](Bytes& d, Bytes& i) { Put32(d, Get32(i, (kDamaged - 1) * 12) + 4, Get32(i, 0) + 50); }, true},
        {"deleted message says it is first, but another frame is",
         [](Bytes& d, Bytes& i) { Put32(d, Get32(i, (kDamaged - 1) * 12) + 8, 0); }, true},
        {"previous frame of the deleted message links elsewhere",
         [](Bytes& d, Bytes& i) { Put32(d, Get32(i, (kDamaged - 1) * 12) + 8, Get32(i, 0)); }, true},
        {"last frame of the base header is no frame",
         [](Bytes& d, Bytes&) { Put32(d, 108, Get32(d, 108) + 7); }, false},
        {"free list points at bytes inside a message that look like a free frame",
         [](Bytes& d, Bytes& i) {
             std::uint32_t at = Get32(i, 0) + 28 + 238 + 40;  // in the text of message 1
             std::uint32_t end = Get32(d, 120);
             Put32(d, at, 0xAFAE4453u);
             Put32(d, at + 4, 0);
             Put32(d, at + 8, 0);
             Put32(d, at + 12, end - at - 28);
             Put32(d, at + 24, 1);  // a free frame
             Put32(d, 112, at);
             Put32(d, 116, at);
         },
         false, 1},
        {"last frame of the base header is bytes inside a message that look like a frame",
         [](Bytes& d, Bytes& i) {
             std::uint32_t at = Get32(i, 0) + 28 + 238 + 40;  // in the text of message 1
             Put32(d, at, 0xAFAE4453u);
             Put32(d, at + 4, 0);
             Put32(d, at + 8, Get32(i, 3 * 12));
             Put32(d, at + 12, 0);
             Put32(d, at + 24, 0);  // a message frame
             Put32(d, 108, at);
         },
         false, 1},
        {"first free frame is a message frame",
         [](Bytes& d, Bytes& i) {
             Put32(d, 112, Get32(i, 0));
             Put32(d, 116, Get32(i, 0));
         },
         false},
    };
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msgapi_test::ScratchDir dir;
        const std::string base = dir / "area";
        Bytes sqd, sqi;
        ASSERT_NO_FATAL_FAILURE(WriteDamagedSquish(base, c.damage, sqd, sqi));

        msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish);
        ASSERT_NE(area, nullptr);
        if (c.kill) {
            EXPECT_EQ(-1, msgapi::KillMessage(area, kDamaged));
        } else {
            EXPECT_EQ(0u, msgapi_test::WriteNew(area, PieceOf(9)));
        }
        EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
        EXPECT_EQ(sqd, msgapi_test::ReadFile(base + ".sqd"));
        EXPECT_EQ(sqi, msgapi_test::ReadFile(base + ".sqi"));
        for (std::uint32_t n = 1; n <= kMessages; ++n)
            if (n != c.altered) ExpectIntact(area, n, static_cast<int>(n));
        EXPECT_EQ(0, msgapi::CloseArea(area));
    }
    msgapi::CloseApi();
}

TEST(msgapi_damage, MsgFiles) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool opens;
        std::string text;  // the text block when it opens
    } cases[] = {
        {"shorter than its header", [](Bytes& f) { f.resize(100); }, false, ""},
        {"empty file", [](Bytes& f) { f.clear(); }, false, ""},
        {"header only", [](Bytes& f) { f.resize(190); }, true, std::string(1, '\0')},
        {"body without its zero byte", [](Bytes& f) { f.pop_back(); }, true, "text of message 3\r" + std::string(900, 't') + std::string(1, '\0')},
        {"control line cut short", [](Bytes& f) { f.resize(200); }, true, std::string(1, '\0')},
    };
    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msgapi_test::ScratchDir dir;
        msgapi::Area* area = msgapi::OpenArea(dir / "netmail", msgapi::kAreaCreate, msgapi::kKindMsg);
        ASSERT_NE(area, nullptr);
        for (int i = 1; i <= kMessages; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
        ASSERT_EQ(0, msgapi::CloseArea(area));
        const std::string file = dir / "netmail/3.msg";
        Bytes bytes = msgapi_test::ReadFile(file);
        c.damage(bytes);
        msgapi_test::WriteFile(file, bytes);
        msgapi_test::WriteFile(dir / "netmail/notes.msg", {'x'});  // no message files
        msgapi_test::WriteFile(dir / "netmail/0009.msg", {'x'});

        area = msgapi::OpenArea(dir / "netmail", msgapi::kAreaNormal, msgapi::kKindMsg);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(kMessages), msgapi::HighestNumber(area));
        ReadBack r = msgapi_test::ReadWhole(area, kDamaged);
        EXPECT_EQ(c.opens, r.opened);
        if (c.opens)
            EXPECT_EQ(c.text, r.text);
        else
            EXPECT_EQ(msgapi::kErrBadMessage, r.error);
        for (std::uint32_t n = 1; n <= kMessages; ++n) {
            if (n == kDamaged) continue;
            ReadBack ok = msgapi_test::ReadWhole(area, n);
            ASSERT_TRUE(ok.opened);
            EXPECT_EQ(PieceOf(static_cast<int>(n)).text, ok.text);
        }
        EXPECT_EQ(static_cast<std::uint32_t>(kMessages + 1), msgapi_test::WriteNew(area, PieceOf(9)));
        EXPECT_EQ(0, msgapi::CloseArea(area));
    }
    msgapi::CloseApi();
}

// File names another tool may leave: numbers that are the special numbers
// are no message files, and a second name of one number in another case
// goes with the message when it is killed.
TEST(msgapi_damage, MsgOddFileNames) {
    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);
    msgapi_test::ScratchDir dir;
    msgapi::Area* area = msgapi::OpenArea(dir / "netmail", msgapi::kAreaCreate, msgapi::kKindMsg);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= kMessages; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    const Bytes copy = msgapi_test::ReadFile(dir / "netmail/3.msg");
    for (const char* name : {"4294967295.msg", "4294967294.msg", "4294967293.msg", "3.MSG"})
        msgapi_test::WriteFile(dir / "netmail" + "/" + name, copy);

    area = msgapi::OpenArea(dir / "netmail", msgapi::kAreaNormal, msgapi::kKindMsg);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(kMessages), msgapi::HighestNumber(area));
    EXPECT_EQ(static_cast<std::uint32_t>(kMessages), msgapi::MessageCount(area));
    EXPECT_EQ(0, msgapi::KillMessage(area, kDamaged));
    EXPECT_FALSE(msgapi_test::ReadWhole(area, kDamaged).opened);
    for (std::uint32_t n = 1; n <= kMessages; ++n) {
        if (n == kDamaged) continue;
        EXPECT_EQ(PieceOf(static_cast<int>(n)).text, msgapi_test::ReadWhole(area, n).text);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(kMessages + 1), msgapi_test::WriteNew(area, PieceOf(9)));
    EXPECT_EQ(0, msgapi::CloseArea(area));

    // The highest number a file can have takes no new message after it.
    msgapi_test::WriteFile(dir / "netmail/4294967292.msg", copy);
    area = msgapi::OpenArea(dir / "netmail", msgapi::kAreaNormal, msgapi::kKindMsg);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(4294967292u, msgapi::HighestNumber(area));
    EXPECT_EQ(nullptr, msgapi::OpenMessage(area, msgapi::kMsgCreate, 0));
    EXPECT_EQ(PieceOf(kDamaged).text, msgapi_test::ReadWhole(area, 4294967292u).text);
    EXPECT_EQ(0, msgapi::CloseArea(area));
    msgapi::CloseApi();
}

// A message count larger than the frames of the area hold, with a free frame
// to reuse: a new message is refused before it makes the area unreadable.
TEST(msgapi_damage, SquishCountBeyondTheFrames) {
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    msgapi_test::ScratchDir dir;
    const std::string base = dir / "area";
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= kMessages; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
    ASSERT_EQ(0, msgapi::KillMessage(area, kMessages));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    Bytes sqd = msgapi_test::ReadFile(base + ".sqd"), sqi = msgapi_test::ReadFile(base + ".sqi");
    // As many messages as the file has room for, the extra ones all on the
    // frame of the last message.
    const std::uint32_t count = (Get32(sqd, 120) - 256) / (28 + 238);
    sqi.resize(count * 12);
    for (std::uint32_t r = kMessages - 1; r < count; ++r) {
        Put32(sqi, r * 12, Get32(sqi, (kMessages - 2) * 12));
        Put32(sqi, r * 12 + 4, 0);
        Put32(sqi, r * 12 + 8, 0);
    }
    Put32(sqd, 4, count);
    Put32(sqd, 8, count);
    msgapi_test::WriteFile(base + ".sqd", sqd);
    msgapi_test::WriteFile(base + ".sqi", sqi);

    area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi_test::WriteNew(area, PieceOf(1)));
    EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
    EXPECT_EQ(count, msgapi::HighestNumber(area));
    for (std::uint32_t n = 1; n < kMessages; ++n) ExpectIntact(area, n, static_cast<int>(n));
    EXPECT_EQ(sqd, msgapi_test::ReadFile(base + ".sqd"));
    EXPECT_EQ(0, msgapi::CloseArea(area));
    msgapi::CloseApi();
}

}  // namespace
