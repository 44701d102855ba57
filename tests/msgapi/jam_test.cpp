// JAM areas: what the library writes reads back in JAM's terms, the files
// are JAM's as JAM-001 and the other implementation lay them out, a header
// written back keeps what it does not change, deletions, damaged files,
// the lock session (what another process sees, a failed and a killed
// session), the lock of one process, and walks over the read-ahead.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mini_json.h"
#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

std::string Field(const char* field, std::size_t size) { return std::string(field, ::strnlen(field, size)); }

void ExpectSameHeader(const msgapi::Header& want, const msgapi::Header& got) {
    unsigned char a[msgapi::kHeaderSize], b[msgapi::kHeaderSize];
    msgapi::EncodeHeader(want, a);
    msgapi::EncodeHeader(got, b);
    for (std::size_t i = 0; i < msgapi::kHeaderSize; ++i) ASSERT_EQ(a[i], b[i]) << "header byte " << i << " differs";
}

// The seconds since 1970 of a packed stamp's wall-clock time.
std::uint32_t SecondsOf(msgapi::Stamp s) {
    std::tm t{};
    t.tm_mday = s.date & 31;
    t.tm_mon = ((s.date >> 5) & 15) - 1;
    t.tm_year = (s.date >> 9) + 80;
    t.tm_hour = s.time >> 11;
    t.tm_min = (s.time >> 5) & 63;
    t.tm_sec = (s.time & 31) * 2;
    return static_cast<std::uint32_t>(timegm(&t));
}

// One header of the .jhr file, as its bytes say.
struct JamHeaderOnDisk {
    std::uint32_t offset = 0;
    std::vector<std::uint32_t> fixed;  // the 17 32-bit fields from offset 8 on
    std::vector<std::pair<std::uint16_t, std::string>> subfields;
    std::uint32_t number() const { return fixed[10]; }
    std::uint32_t attribute() const { return fixed[11]; }
    std::uint32_t text_offset() const { return fixed[13]; }
    std::uint32_t text_length() const { return fixed[14]; }
};

std::vector<JamHeaderOnDisk> HeadersOf(const Bytes& jhr) {
    std::vector<JamHeaderOnDisk> out;
    for (std::size_t at = 1024; at + 76 <= jhr.size();) {
        JamHeaderOnDisk h;
        h.offset = static_cast<std::uint32_t>(at);
        for (int i = 0; i < 17; ++i) h.fixed.push_back(Get32(jhr, at + 8 + 4 * i));
        std::size_t end = at + 76 + h.fixed[0];
        for (std::size_t s = at + 76; s + 8 <= end && s + 8 <= jhr.size();) {
            std::uint32_t length = Get32(jhr, s + 4);
            if (s + 8 + length > jhr.size()) break;
            h.subfields.emplace_back(static_cast<std::uint16_t>(jhr[s] | (jhr[s + 1] << 8)),
                                     std::string(reinterpret_cast<const char*>(jhr.data() + s + 8), length));
            s += 8 + length;
        }
        out.push_back(h);
        at = end;
    }
    return out;
}

class msgapi_jam : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_ / "area";
        msgapi::StartupInfo info;
        info.default_zone = 2;
        msgapi::OpenApi(info);
    }
    void TearDown() override { msgapi::CloseApi(); }

    msgapi::Area* Open(std::uint16_t mode = msgapi::kAreaNormal) {
        return msgapi::OpenArea(base_, mode, msgapi::kKindJam);
    }
    void ExpectSound(bool after_kill = false) {
        std::vector<std::string> problems = msgapi_test::CheckJam(base_, after_kill);
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
    Bytes File(const char* extension) { return msgapi_test::ReadFile(base_ + extension); }

    msgapi_test::ScratchDir dir_;
    std::string base_;
};

Piece PieceOf(int i, std::size_t filler = 200) {
    Piece p{msgapi_test::MakeHeader("Writer " + std::to_string(i), "Reader " + std::to_string(i),
                                    "message " + std::to_string(i), msgapi::kAttrPrivate),
            Z("text of message " + std::to_string(i) + "\r" + std::string(filler + i % 7, 'x') + "\r"),
            Z("\x01MSGID: 2:250/42 " + std::to_string(1000 + i)), 0};
    return p;
}

// What PieceOf(i) reads back as.
void ExpectReads(msgapi::Area* area, std::uint32_t number, const Piece& p) {
    ReadBack r = msgapi_test::ReadWhole(area, number);
    ASSERT_TRUE(r.opened) << "message " << number << ", error " << r.error;
    EXPECT_EQ(Field(p.header.subject, 72), Field(r.header.subject, 72)) << "message " << number;
    EXPECT_EQ(p.text.substr(0, p.text.find('\0')), r.text) << "message " << number;
    EXPECT_EQ("\x01INTL 2:250/0 2:250/42" + p.control.substr(0, p.control.find('\0')), r.control)
        << "message " << number;
}

void ExpectArea(msgapi::Area* area, const std::vector<Piece>& model) {
    ASSERT_EQ(model.size(), msgapi::HighestNumber(area));
    for (std::uint32_t n = 1; n <= model.size(); ++n) ExpectReads(area, n, model[n - 1]);
}

// ---- What is written reads back ----

struct RoundTrip {
    const char* what;
    Piece piece;
    std::function<void(msgapi::Header&)> reads;  // the header as it reads, from the header written
    std::string control;                         // the control block as it reads
    std::string text;                            // the text as it reads
};

TEST_F(msgapi_jam, WhatIsWrittenReadsBackInJamsTerms) {
    const std::string name36 = "Konstantin Alexandrowitsch Petrovski";
    std::string big;
    for (int i = 0; big.size() < 70000; ++i) big += "line " + std::to_string(i) + " \x81\xe1 text\r";
    const auto plain = [](msgapi::Header&) {};
    const std::string intl = "\x01INTL 2:250/0 2:250/42";
    std::vector<RoundTrip> cases = {
        {"the gateway's way: total = text + control + 2, the scanned bit lost",
         {msgapi_test::MakeHeader("Harald Sysop", "All", "Welcome", 0x00010109), Z("Hello\r\rall\r"),
          Z("\x01PID: Tollpost Vers 1.11d \x01MSGID: 2:250/42 5f3a1b2c\x01" "From: harald@example.org"), 0},
         [](msgapi::Header& h) { h.attr = 0x0109; },
         intl + "\x01PID: Tollpost Vers 1.11d \x01MSGID: 2:250/42 5f3a1b2c\x01" "From: harald@example.org",
         "Hello\r\rall\r"},
        {"names and subject that fill their fields, cut to 35, 35 and 71",
         {msgapi_test::MakeHeader(name36, name36, std::string(72, 'S')), Z("x\r"), "", 0},
         [](msgapi::Header& h) {
             h.from[35] = h.to[35] = 0;
             h.subject[71] = 0;
         },
         intl, "x\r"},
        {"points, other zones and numbers of all ones",
         {msgapi_test::MakeHeader("A", "B", "C"), Z("x\r"), "", 0},
         [](msgapi::Header&) {}, "\x01INTL 3:250/42 1:-1/-1\x01" "FMPT 4\x01TOPT 7", "x\r"},
        {"no addresses: no INTL line",
         {msgapi_test::MakeHeader("A", "B", "C"), Z("x\r"), Z("\x01PID: p"), 0}, plain, "\x01PID: p", "x\r"},
        {"every attribute JAM has, and those it has not",
         {msgapi_test::MakeHeader("A", "B", "C", 0xFFFFFFFFu), Z("x\r"), "", 0},
         [](msgapi::Header& h) { h.attr = 0xC0043FFFu; }, intl, "x\r"},
        {"reply links: the first, cost, times read and next; no UTC offset or unique id",
         {msgapi_test::MakeHeader("A", "B", "C"), Z("x\r"), "", 0},
         [](msgapi::Header& h) {
             h.utc_offset = 0;
             h.unique_id = 0;
             for (int i : {1, 2, 3, 4, 5}) h.replies[i] = 0;
         },
         intl, "x\r"},
        {"kludges of every kind in the control block",
         {msgapi_test::MakeHeader("A", "B", "C"), Z("x\r"),
          Z("\x01REPLY: 2:250/1 1\x01" "FLAGS DIR\x01TZUTC: 0100\x01INTL 9:9/9 9:9/9\x01" "FMPT 3\x01"
            "PATH: 250/42\x01SEEN-BY: 250/1 2\x01Via 2:250/42 @20240305\x01" "CHRS: IBMPC 2\r\x01\x01MSGID:x"),
          0},
         plain, intl + "\x01REPLY: 2:250/1 1\x01" "FLAGS DIR\x01TZUTC: 0100\x01" "CHRS: IBMPC 2\x01MSGID:x",
         "x\r\x01PATH: 250/42\rSEEN-BY: 250/1 2\r\x01Via 2:250/42 @20240305\r"},
        {"control lines and SEEN-BY lines in the text go with the kludges",
         {msgapi_test::MakeHeader("A", "B", "C"), Z("line 1\r\x01" "CHRS: LATIN-1 2\rSEEN-BY: 1/2\rline 2"),
          Z("\x01PID: p"), 0},
         plain, intl + "\x01PID: p\x01" "CHRS: LATIN-1 2", "line 1\rline 2\rSEEN-BY: 1/2\r"},
        {"empty text, no control", {msgapi_test::MakeHeader("A", "B", "C"), "", "", 0}, plain, intl, ""},
        {"text cut at its zero byte", {msgapi_test::MakeHeader("A", "B", "C"), std::string("abc\0def", 7), "", 100},
         plain, intl, "abc\r"},
        {"line feeds are no line ends", {msgapi_test::MakeHeader("A", "B", "C"), Z("a\nb\n"), "", 0}, plain, intl,
         "a\nb\n\r"},
        {"70 KB of text with 8-bit bytes", {msgapi_test::MakeHeader("Big", "All", "Long"), Z(big), "", 0}, plain,
         intl, big},
    };
    cases[2].piece.header.orig = {1, 0xFFFF, 0xFFFF, 4};
    cases[2].piece.header.dest = {3, 250, 42, 7};
    cases[3].piece.header.orig = cases[3].piece.header.dest = {};
    cases[5].piece.header.reply_to = 11;
    for (int i = 0; i < 9; ++i) cases[5].piece.header.replies[i] = 20 + static_cast<std::uint32_t>(i);
    cases[5].piece.header.utc_offset = -60;
    cases[5].piece.header.unique_id = 77;
    cases[0].piece.total = static_cast<std::uint32_t>(cases[0].piece.text.size() + cases[0].piece.control.size() + 2);

    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::uint32_t n = 0;
    for (const RoundTrip& c : cases) ASSERT_EQ(++n, msgapi_test::WriteNew(area, c.piece)) << c.what;
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();

    area = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(cases.size(), msgapi::HighestNumber(area));
    n = 0;
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        ReadBack r = msgapi_test::ReadWhole(area, ++n);
        ASSERT_TRUE(r.opened);
        msgapi::Header want = c.piece.header;
        std::memset(want.ftsc_date, 0, sizeof want.ftsc_date);
        std::memcpy(want.ftsc_date, "05 Mar 24  14:30:46", 19);  // from the date written
        c.reads(want);
        ExpectSameHeader(want, r.header);
        EXPECT_EQ(c.control, r.control);
        EXPECT_EQ(c.text, r.text);
        EXPECT_EQ(c.text.size(), r.returned);
    }

    // Reading in pieces, across the stored text and the lines after it.
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 7);
    ASSERT_NE(m, nullptr);
    std::string piece(6, '?');
    EXPECT_EQ(6u, msgapi::ReadMessage(m, nullptr, 0, 6, piece.data(), 0, nullptr));
    EXPECT_EQ("x\r\x01PAT", piece);
    EXPECT_EQ(4u, msgapi::ReadMessage(m, nullptr, msgapi::TextLength(m) - 4, 6, piece.data(), 0, nullptr));
    EXPECT_EQ("305\r", piece.substr(0, 4));
    msgapi::CloseMessage(m);
    EXPECT_EQ(0, msgapi::CloseArea(area));

    // The files: JAM's fields and subfields as JAM-001 has them.
    Bytes jhr = File(".jhr"), jdx = File(".jdx");
    std::vector<JamHeaderOnDisk> heads = HeadersOf(jhr);
    ASSERT_EQ(cases.size(), heads.size());
    const JamHeaderOnDisk& first = heads[0];
    EXPECT_EQ(0x02000015u, first.attribute()) << "private, sent and local, and the net-mail type";
    EXPECT_EQ(SecondsOf(cases[0].piece.header.written), first.fixed[7]) << "date written";
    EXPECT_EQ(SecondsOf(cases[0].piece.header.arrived), first.fixed[9]) << "date processed";
    EXPECT_EQ(msgapi_test::JamCrcOf("2:250/42 5f3a1b2c"), first.fixed[2]) << "MSGID CRC";
    EXPECT_EQ(0xFFFFFFFFu, first.fixed[3]) << "no REPLY";
    EXPECT_EQ(1u, first.number());
    std::vector<std::pair<std::uint16_t, std::string>> subfields = {
        {2, "Harald Sysop"}, {3, "All"}, {6, "Welcome"},       {0, "2:250/42"},
        {1, "2:250/0"},      {7, "Tollpost Vers 1.11d "},      {4, "2:250/42 5f3a1b2c"},
        {2000, "From: harald@example.org"}};
    EXPECT_EQ(subfields, first.subfields);
    EXPECT_EQ(msgapi_test::JamCrcOf("all"), Get32(jdx, 0));
    EXPECT_EQ(0x42000000u, heads[4].attribute() & 0xC2000000u) << "locked and the net-mail type, not deleted";
    EXPECT_EQ(0x800u, heads[4].fixed[12]) << "the top bit in Attribute2";
    EXPECT_EQ(11u, heads[5].fixed[4]);
    EXPECT_EQ((std::vector<std::uint32_t>{20, 28, 26, 27}),
              (std::vector<std::uint32_t>{heads[5].fixed[5], heads[5].fixed[6], heads[5].fixed[16], heads[5].fixed[1]}))
        << "Reply1st, ReplyNext, Cost, TimesRead";
    EXPECT_EQ(0u, heads[8].text_length());
    EXPECT_EQ(heads[9].text_offset(), heads[8].text_offset()) << "an empty text at the end of the text file";
    EXPECT_EQ(Get32(jhr, 12), cases.size()) << "active messages";
    EXPECT_EQ(1u + cases.size(), Get32(jhr, 8)) << "update counter: made, then a session a write";
    EXPECT_EQ(1u, Get32(jhr, 20)) << "lowest message number";
}

// A date arrived of 0 is stored as the time of the write, a date written of
// 0 as 0; the base header of a new area holds the time it was made.
TEST_F(msgapi_jam, DatesOfNoneAndOfNow) {
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr)) - 86400 * 2;
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    Piece p = PieceOf(1);
    p.header.written = {};
    p.header.arrived = {};
    ASSERT_EQ(1u, msgapi_test::WriteNew(area, p));
    ReadBack r = msgapi_test::ReadWhole(area, 1);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(0, r.header.written.date);
    EXPECT_EQ(0, r.header.written.time);
    EXPECT_EQ("", Field(r.header.ftsc_date, 20));
    EXPECT_NE(0, r.header.arrived.date);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    Bytes jhr = File(".jhr");
    EXPECT_GT(Get32(jhr, 4), before);
    EXPECT_GT(HeadersOf(jhr)[0].fixed[9], before);
    EXPECT_EQ(0u, HeadersOf(jhr)[0].fixed[7]);
}

// The six messages of the fixture written as the other implementation was
// given them give its files: the text file byte for byte, every header field
// and subfield, the index and the base header, but for the one date that is
// the time of the write and the 36-character receiver, which the other
// implementation lets run on into the subject's bytes and this library
// stores as the 36 characters.
TEST_F(msgapi_jam, WritesWhatTheOtherImplementationWrote) {
    if (!msgapi_test::HaveFixtures()) GTEST_SKIP() << "no fixture areas at " << msgapi_test::FixtureDir();
    std::ifstream in(msgapi_test::FixtureDir() + "/jam-manifest.json", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    msgapi_test::Json manifest = msgapi_test::Json::Parse(all.str());
    const msgapi_test::Json& fixture = manifest["areas"][0];
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/squish", dir_ / "squish");

    // The messages as the Squish fixture holds them, the deleted third
    // rebuilt from what the JAM fixture kept of it.
    std::vector<Piece> pieces;
    msgapi::Area* squish = msgapi::OpenArea(dir_ / "squish/sample", msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(squish, nullptr);
    for (std::uint32_t n = 1; n <= 5; ++n) {
        ReadBack r = msgapi_test::ReadWhole(squish, n);
        ASSERT_TRUE(r.opened);
        const msgapi_test::Json& given = fixture["written_with"][std::to_string(n)];
        Piece p{r.header, r.text.substr(0, given["text_length"].u32()), r.control.substr(0, given["control_length"].u32()),
                given["total_length"].u32()};
        pieces.push_back(p);
    }
    ASSERT_EQ(0, msgapi::CloseArea(squish));
    Bytes fixture_jdt = msgapi_test::ReadFile(msgapi_test::FixtureDir() + "/jam/sample.jdt");
    Piece deleted{msgapi_test::MakeHeader("Temp Writer", "Nobody", "This message will be deleted", 0x0100),
                  std::string(fixture_jdt.begin() + 186, fixture_jdt.begin() + 186 + 1530) + std::string(1, '\0'),
                  Z("\x01MSGID: 2:250/42 5f3a1b2e\x01PID: Tollpost Vers 1.11d "), 1585};
    deleted.header.dest = {2, 250, 0, 0};
    deleted.header.written = {0x586F, 0x5000};  // 15 Mar 24 10:00:00
    deleted.header.arrived = {0x586F, 0x5001};
    pieces.insert(pieces.begin() + 2, deleted);

    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(area));
    for (const Piece& p : pieces) ASSERT_NE(0u, msgapi_test::WriteNew(area, p));
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ASSERT_EQ(0, msgapi::KillMessage(area, 3));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();

    EXPECT_EQ(fixture_jdt, File(".jdt"));
    const msgapi_test::Json& disk = fixture["on_disk"];
    Bytes jhr = File(".jhr"), jdx = File(".jdx");
    EXPECT_EQ(disk["base"]["mod_counter"].u32(), Get32(jhr, 8));
    EXPECT_EQ(disk["base"]["active_msgs"].u32(), Get32(jhr, 12));
    EXPECT_EQ(disk["base"]["password_crc"].u32(), Get32(jhr, 16));
    EXPECT_EQ(disk["base"]["base_msg_num"].u32(), Get32(jhr, 20));
    ASSERT_EQ(disk["jdx_size"].u32(), jdx.size());
    std::vector<JamHeaderOnDisk> heads = HeadersOf(jhr);
    ASSERT_EQ(disk["headers"].items.size(), heads.size());
    const char* names[] = {"times_read", "msgid_crc_hex", "reply_crc_hex", "reply_to", "reply_1st", "reply_next",
                           "date_written", "date_received", "date_processed", "message_number", "attribute",
                           "attribute2", "txt_offset", "txt_len", "password_crc_hex", "cost"};
    for (std::size_t i = 0; i < heads.size(); ++i) {
        const msgapi_test::Json& want = disk["headers"][i];
        SCOPED_TRACE("header of message " + std::to_string(want["message_number"].u32()));
        for (int f = 0; f < 16; ++f) {
            std::string name = names[f];
            if (name == "date_processed" && want["message_number"].u32() == 5) continue;  // the time of the write
            std::uint32_t value = heads[i].fixed[f + 1];
            if (name.size() > 4 && name.substr(name.size() - 4) == "_hex") {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08x", value);
                EXPECT_EQ(want[name].text, hex) << name;
            } else {
                EXPECT_EQ(want[name].u32(), value) << name;
            }
        }
        ASSERT_EQ(want["subfields"].items.size(), heads[i].subfields.size());
        for (std::size_t s = 0; s < heads[i].subfields.size(); ++s) {
            const msgapi_test::Json& field = want["subfields"][s];
            EXPECT_EQ(field["lo_id"].u32(), heads[i].subfields[s].first);
            if (field["data"].text == "Konstantin Alexandrowitsch PetrovskiRe: Your order of 12 March")
                EXPECT_EQ("Konstantin Alexandrowitsch Petrovski", heads[i].subfields[s].second);
            else
                EXPECT_EQ(field["data"].text, heads[i].subfields[s].second);
        }
    }
    for (std::size_t r = 0; r < 6; ++r) {
        const msgapi_test::Json& want = disk["index"][r];
        if (r != 1) {
            EXPECT_EQ(want["user_crc"].u32(), Get32(jdx, r * 8)) << "record " << r;
        }
        if (want["hdr_offset"].u32() == 0xFFFFFFFFu) {
            EXPECT_EQ(0xFFFFFFFFu, Get32(jdx, r * 8 + 4));
        }
    }
    EXPECT_EQ(msgapi_test::JamCrcOf("Konstantin Alexandrowitsch Petrovski"), Get32(jdx, 8));
}

// ---- Headers written back ----

TEST_F(msgapi_jam, HeaderWrittenBackInPlaceOrAnewAtTheEnd) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    Piece p{msgapi_test::MakeHeader("Sender", "Receiver", "C:\\FILES\\REPORT.TXT", msgapi::kAttrFile),
            Z("attached\r"), Z("\x01MSGID: 1"), 0};
    for (int i = 0; i < 3; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, p));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    const Bytes jhr = File(".jhr"), jdx = File(".jdx"), jdt = File(".jdt");

    // The sent bit: the header keeps its size and its place.
    area = Open();
    ASSERT_NE(area, nullptr);
    ReadBack before = msgapi_test::ReadWhole(area, 2);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 2);
    ASSERT_NE(m, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    h.attr |= msgapi::kAttrSent;
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    msgapi::CloseMessage(m);
    Bytes now = File(".jhr");
    EXPECT_EQ(jhr.size(), now.size());
    EXPECT_EQ(jdx, File(".jdx"));
    EXPECT_EQ(Get32(jhr, 8) + 1, Get32(now, 8)) << "the update counter";
    ReadBack sent = msgapi_test::ReadWhole(area, 2);
    EXPECT_EQ(before.header.attr | msgapi::kAttrSent, sent.header.attr);

    // The subject cut to the file's name and a new receiver: a header of
    // another size goes to the end, its old copy is deleted.
    m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 2);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    std::memset(h.subject, 0, sizeof h.subject);
    std::strcpy(h.subject, "REPORT.TXT");
    std::memset(h.to, 0, sizeof h.to);
    std::strcpy(h.to, "Somebody Else");
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    // The handle goes on writing to the new copy.
    h.attr |= msgapi::kAttrReceived;
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    msgapi::CloseMessage(m);
    EXPECT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    EXPECT_EQ(jdt, File(".jdt")) << "the text stays where it is";
    Bytes moved = File(".jdx");
    EXPECT_GT(Get32(moved, 12), Get32(jdx, 12 + 8)) << "the record points past the old last header";
    EXPECT_EQ(msgapi_test::JamCrcOf("Somebody Else"), Get32(moved, 8));
    std::vector<JamHeaderOnDisk> heads = HeadersOf(File(".jhr"));
    ASSERT_EQ(4u, heads.size());
    EXPECT_EQ(0x80000000u, heads[1].attribute() & 0x80000000u) << "old copy deleted";
    EXPECT_EQ(0u, heads[1].text_length());
    EXPECT_EQ(2u, heads[3].number());
    EXPECT_EQ(heads[2].text_offset() - 9, heads[3].text_offset()) << "the new copy points at the same text";

    area = Open();
    ASSERT_NE(area, nullptr);
    ReadBack after = msgapi_test::ReadWhole(area, 2);
    ASSERT_TRUE(after.opened);
    ExpectSameHeader(h, after.header);
    EXPECT_EQ(before.text, after.text);
    EXPECT_EQ(before.control, after.control);
    ExpectSameHeader(before.header, msgapi_test::ReadWhole(area, 3).header);
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// What a header written back does not change keeps its stored form: a
// receiver longer than the field, an address with its domain, the JAM bits
// the header has no place for, the date received.
TEST_F(msgapi_jam, HeaderWrittenBackKeepsWhatItDoesNotChange) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(1u, msgapi_test::WriteNew(area, PieceOf(1)));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    // As another BBS tool might store it.
    Bytes jhr = File(".jhr");
    std::vector<JamHeaderOnDisk> heads = HeadersOf(jhr);
    std::string subfields;
    auto add = [&](std::uint16_t id, const std::string& data) {
        unsigned char head[8] = {static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8), 0, 0};
        for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<unsigned char>(data.size() >> (8 * i));
        subfields.append(reinterpret_cast<char*>(head), 8);
        subfields += data;
    };
    const std::string long_name = "A Receiver Name Longer Than Thirty-Six Characters";
    add(2, "Writer 1");
    add(3, long_name);
    add(6, "message 1");
    add(0, "2:250/42@fidonet");
    add(1, "2:250/0@fidonet");
    add(9, "C:\\FILES\\ENCLOSED.ZIP");
    add(4, "2:250/42 1001");
    Bytes rebuilt = jhr;
    rebuilt.resize(1024 + 76 + subfields.size());
    std::memcpy(rebuilt.data() + 1024 + 76, subfields.data(), subfields.size());
    Put32(rebuilt, 1024 + 8, static_cast<std::uint32_t>(subfields.size()));
    Put32(rebuilt, 1024 + 52, heads[0].attribute() | 0x40u | 0x00800000u);  // archive-sent, local-only type
    Put32(rebuilt, 1024 + 40, 12345);                                       // date received
    msgapi_test::WriteFile(base_ + ".jhr", rebuilt);
    Bytes jdx = File(".jdx");
    Put32(jdx, 0, msgapi_test::JamCrcOf(long_name));
    msgapi_test::WriteFile(base_ + ".jdx", jdx);

    area = Open();
    ASSERT_NE(area, nullptr);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 1);
    ASSERT_NE(m, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    EXPECT_EQ(long_name.substr(0, 35), Field(h.to, 36));
    h.attr |= msgapi::kAttrSent;
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    msgapi::CloseMessage(m);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    Bytes back = File(".jhr");
    EXPECT_EQ(rebuilt.size(), back.size()) << "written back in place";
    Put32(rebuilt, 1024 + 52, Get32(rebuilt, 1024 + 52) | 0x10u);  // sent
    Put32(rebuilt, 8, Get32(back, 8));                             // the update counter
    EXPECT_EQ(rebuilt, back);
}

// ---- Deletions ----

TEST_F(msgapi_jam, DeletedMessagesLeaveTheNumbersAndTheirHeadersMarked) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::vector<Piece> model;
    for (int i = 1; i <= 6; ++i) {
        model.push_back(PieceOf(i));
        ASSERT_EQ(model.size(), msgapi_test::WriteNew(area, model.back()));
    }
    ASSERT_EQ(0, msgapi::KillMessage(area, 2));
    model.erase(model.begin() + 1);
    ExpectArea(area, model);
    // Under the lock: a deletion, a new message and a deletion of it.
    ASSERT_EQ(0, msgapi::LockArea(area));
    ASSERT_EQ(0, msgapi::KillMessage(area, 5));
    model.erase(model.begin() + 4);
    ASSERT_EQ(5u, msgapi_test::WriteNew(area, PieceOf(7)));
    ASSERT_EQ(6u, msgapi_test::WriteNew(area, PieceOf(8)));
    ASSERT_EQ(0, msgapi::KillMessage(area, 5));
    model.push_back(PieceOf(8));
    ExpectArea(area, model);
    EXPECT_NE(0xFFFFFFFFu, Get32(File(".jdx"), 4 + 8 * 5)) << "published only when the lock is released";
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ExpectSound();
    Bytes jdx = File(".jdx");
    ASSERT_EQ(8u * 8, jdx.size());
    for (int dead : {1, 5, 6}) {
        EXPECT_EQ(0xFFFFFFFFu, Get32(jdx, dead * 8)) << dead;
        EXPECT_EQ(0xFFFFFFFFu, Get32(jdx, dead * 8 + 4)) << dead;
    }
    EXPECT_EQ(5u, Get32(File(".jhr"), 12));
    // The last message, then all.
    ASSERT_EQ(0, msgapi::KillMessage(area, 5));
    model.pop_back();
    ExpectArea(area, model);
    while (msgapi::HighestNumber(area) > 0) ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    EXPECT_EQ(msgapi::kErrNoEntry, (msgapi::KillMessage(area, 1), msgapi::LastError()));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    ASSERT_EQ(1u, msgapi_test::WriteNew(area, PieceOf(9)));
    ExpectArea(area, {PieceOf(9)});
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
}

// A message handle whose message another handle deleted, or whose header it
// wrote anew elsewhere, writes no more.
TEST_F(msgapi_jam, WritesOfAMessageAnotherHandleDeletedFail) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= 3; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
    msgapi::Area* other = Open();
    ASSERT_NE(other, nullptr);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 3);
    ASSERT_NE(m, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    ASSERT_EQ(0, msgapi::KillMessage(other, 1));  // the number moves down: the handle follows it
    h.attr |= msgapi::kAttrSent;
    EXPECT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    EXPECT_TRUE(msgapi_test::ReadWhole(other, 2).header.attr & msgapi::kAttrSent);
    ASSERT_EQ(0, msgapi::KillMessage(other, 2));
    const Bytes jhr = File(".jhr");
    EXPECT_EQ(-1, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    EXPECT_EQ(msgapi::kErrBadMessage, msgapi::LastError());
    EXPECT_EQ(jhr, File(".jhr"));
    msgapi::CloseMessage(m);
    ASSERT_EQ(0, msgapi::CloseArea(other));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
}

// ---- Damaged files ----

enum class Outcome { kAreaCorrupt, kMessageBad, kFine };

struct Damage {
    const char* what;
    Outcome outcome;
    std::function<void(Bytes& jhr, Bytes& jdt, Bytes& jdx, const std::vector<JamHeaderOnDisk>& heads)> apply;
    std::uint32_t damaged = 3;  // the message that does not open
};

TEST_F(msgapi_jam, DamagedFilesAreReportedNeverReadPast) {
    constexpr std::uint32_t kDamaged = 3;
    const Damage cases[] = {
        {"header file cut inside its base header", Outcome::kAreaCorrupt, [](Bytes& h, Bytes&, Bytes&, auto&) {
             h.resize(500);
         }},
        {"no JAM signature", Outcome::kAreaCorrupt, [](Bytes& h, Bytes&, Bytes&, auto&) { h[0] = 'X'; }},
        {"index offset past the header file", Outcome::kMessageBad,
         [](Bytes&, Bytes&, Bytes& x, auto&) { Put32(x, (kDamaged - 1) * 8 + 4, 0x00F00000u); }},
        {"index offset inside the base header", Outcome::kMessageBad,
         [](Bytes&, Bytes&, Bytes& x, auto&) { Put32(x, (kDamaged - 1) * 8 + 4, 16); }},
        {"index offset into the middle of a header", Outcome::kMessageBad,
         [](Bytes&, Bytes&, Bytes& x, auto&) { Put32(x, (kDamaged - 1) * 8 + 4, Get32(x, (kDamaged - 1) * 8 + 4) + 30); }},
        {"header without its signature", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { h[heads[kDamaged - 1].offset] = 'X'; }},
        {"header of another revision", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { h[heads[kDamaged - 1].offset + 4] = 2; }},
        {"deleted header under a live record", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { h[heads[kDamaged - 1].offset + 55] |= 0x80; }},
        {"subfield length past the header file", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { Put32(h, heads[kDamaged - 1].offset + 8, 0x00F00000u); }},
        {"subfield length of all ones", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { Put32(h, heads[kDamaged - 1].offset + 8, 0xFFFFFFFFu); }},
        {"a subfield running past its header", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { Put32(h, heads[kDamaged - 1].offset + 76 + 4, 5000); }},
        {"text past the text file", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { Put32(h, heads[kDamaged - 1].offset + 64, 0x7FFFFFF0u); }},
        {"text offset of all ones", Outcome::kMessageBad,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) { Put32(h, heads[kDamaged - 1].offset + 60, 0xFFFFFFFFu); }},
        {"text file cut inside the last text", Outcome::kMessageBad,
         [](Bytes&, Bytes& t, Bytes&, auto& heads) { t.resize(heads.back().text_offset() + 3); }, 5},
        {"a piece of a record at the end of the index", Outcome::kFine,
         [](Bytes&, Bytes&, Bytes& x, auto&) { x.insert(x.end(), {1, 2, 3}); }},
        {"a header of a later number after the last", Outcome::kFine,
         [](Bytes& h, Bytes&, Bytes&, auto& heads) {
             Bytes copy(h.begin() + heads.back().offset, h.end());
             Put32(copy, 48, 99);
             h.insert(h.end(), copy.begin(), copy.end() - 5);
         }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        msgapi::Area* area = Open(msgapi::kAreaCreate);
        ASSERT_NE(area, nullptr);
        std::vector<Piece> model;
        for (int i = 1; i <= 5; ++i) {
            model.push_back(PieceOf(i, 300u * i));
            ASSERT_NE(0u, msgapi_test::WriteNew(area, model.back()));
        }
        ASSERT_EQ(0, msgapi::CloseArea(area));
        Bytes jhr = File(".jhr"), jdt = File(".jdt"), jdx = File(".jdx");
        c.apply(jhr, jdt, jdx, HeadersOf(jhr));
        msgapi_test::WriteFile(base_ + ".jhr", jhr);
        msgapi_test::WriteFile(base_ + ".jdt", jdt);
        msgapi_test::WriteFile(base_ + ".jdx", jdx);

        area = Open();
        if (c.outcome == Outcome::kAreaCorrupt) {
            EXPECT_EQ(nullptr, area);
            EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
            if (area) msgapi::CloseArea(area);
            continue;
        }
        ASSERT_NE(area, nullptr) << "error " << msgapi::LastError();
        ASSERT_EQ(5u, msgapi::HighestNumber(area));
        for (std::uint32_t n = 1; n <= 5; ++n) {
            if (c.outcome == Outcome::kMessageBad && n == c.damaged) {
                ReadBack r = msgapi_test::ReadWhole(area, n);
                EXPECT_FALSE(r.opened);
                EXPECT_EQ(msgapi::kErrBadMessage, r.error);
                EXPECT_EQ(0, msgapi::KillMessage(area, n)) << "a damaged message can be deleted";
                model.erase(model.begin() + (n - 1));
                break;
            }
            ExpectReads(area, n, model[n - 1]);
        }
        // Everything else still reads, and the area takes new messages.
        model.push_back(PieceOf(9));
        ASSERT_EQ(model.size(), msgapi_test::WriteNew(area, model.back()));
        ExpectArea(area, model);
        ASSERT_EQ(0, msgapi::CloseArea(area));
        if (c.outcome == Outcome::kFine) ExpectSound();
    }
}

// ---- The lock session ----

// Another handle reads the area as it was until the lock is released; the
// writes reach the files texts and headers first, the index last.
TEST_F(msgapi_jam, AnotherHandleSeesTheSessionOnlyWhenItEnds) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::vector<Piece> model;
    for (int i = 1; i <= 3; ++i) {
        model.push_back(PieceOf(i));
        ASSERT_NE(0u, msgapi_test::WriteNew(area, model.back()));
    }
    msgapi::Area* reader = Open();
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(area));
    std::vector<Piece> later = model;
    for (int i = 4; i <= 200; ++i) {
        later.push_back(PieceOf(i, 2000));
        ASSERT_EQ(later.size(), msgapi_test::WriteNew(area, later.back()));
    }
    ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    later.erase(later.begin());
    ExpectArea(area, later);
    ExpectArea(reader, model);
    EXPECT_EQ(3u * 8, File(".jdx").size());
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ExpectArea(reader, later);
    ASSERT_EQ(0, msgapi::CloseArea(reader));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
}

// A write that fails under the lock (here: the files may not grow) spoils
// the session: the writes after it and the release fail, and the files are
// exactly as they were before the lock was taken.
TEST_F(msgapi_jam, AFailedWritePublishesNothing) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    for (int i = 1; i <= 5; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, PieceOf(i)));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    const Bytes jhr = File(".jhr"), jdt = File(".jdt"), jdx = File(".jdx");
    for (bool in_memory : {false, true}) {
        SCOPED_TRACE(in_memory ? "the release does not fit" : "a write does not fit");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto body = [&]() -> int {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit {};
                limit.rlim_cur = limit.rlim_max = jdt.size() + (in_memory ? 2000 : 100 * 1024);
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
                msgapi::Area* a = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindJam);
                if (a == nullptr || msgapi::LockArea(a) != 0) return 11;
                if (in_memory) {
                    for (int i = 0; i < 3; ++i)
                        if (msgapi_test::WriteNew(a, PieceOf(100 + i, 1000)) == 0) return 12;
                } else {
                    int written = 0;
                    while (written < 2000 && msgapi_test::WriteNew(a, PieceOf(100 + written, 1000)) != 0) ++written;
                    if (written == 0 || written == 2000 || msgapi::LastError() != msgapi::kErrNoSpace) return 13;
                    if (msgapi_test::WriteNew(a, PieceOf(99, 10)) != 0) return 14;
                    if (msgapi::KillMessage(a, 1) != -1) return 15;
                }
                if (msgapi::UnlockArea(a) != -1 || msgapi::LastError() != msgapi::kErrNoSpace) return 16;
                if (msgapi::HighestNumber(a) != 5) return 17;
                return msgapi::CloseArea(a) == 0 ? 0 : 18;
            };
            _exit(body());
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ(jhr, File(".jhr"));
        EXPECT_EQ(jdt, File(".jdt"));
        EXPECT_EQ(jdx, File(".jdx"));
    }
}

// A writer killed in its session leaves texts and headers past the area's
// ends that nothing points at: the area reads as before, and the next
// session cuts the headers off before it appends its own.
TEST_F(msgapi_jam, TheNextSessionCutsOffWhatAKilledSessionLeft) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::vector<Piece> model;
    for (int i = 1; i <= 5; ++i) {
        model.push_back(PieceOf(i));
        ASSERT_NE(0u, msgapi_test::WriteNew(area, model.back()));
    }
    ASSERT_EQ(0, msgapi::KillMessage(area, 5));  // the last header is a deleted one
    model.pop_back();
    ASSERT_EQ(0, msgapi::CloseArea(area));
    const std::size_t jhr_size = File(".jhr").size();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        msgapi::Area* a = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindJam);
        if (a == nullptr || msgapi::LockArea(a) != 0) _exit(11);
        for (int i = 0; i < 3000; ++i)
            if (msgapi_test::WriteNew(a, PieceOf(100 + i)) == 0) _exit(12);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(File(".jhr").size(), jhr_size);
    ExpectSound(true);
    area = Open();
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model);
    model.push_back(PieceOf(6));
    ASSERT_EQ(5u, msgapi_test::WriteNew(area, model.back()));
    ExpectArea(area, model);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    EXPECT_EQ(6u, HeadersOf(File(".jhr")).size()) << "the killed session's headers are gone";
}

// A session killed after its index records went out and before the base
// header: its messages stand, the base header's count of active messages
// behind them. The next lock session writes the base header anew, also
// when it changes nothing else.
TEST_F(msgapi_jam, TheNextSessionSetsRightTheCountAKilledSessionLeftBehind) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::vector<Piece> model;
    for (int i = 1; i <= 4; ++i) {
        model.push_back(PieceOf(i));
        ASSERT_NE(0u, msgapi_test::WriteNew(area, model.back()));
    }
    ASSERT_EQ(0, msgapi::CloseArea(area));
    Bytes jhr = File(".jhr");
    ASSERT_EQ(4u, Get32(jhr, 12));
    const std::uint32_t counter = Get32(jhr, 8);
    Put32(jhr, 12, 1);  // the count as the session before the killed one wrote it
    msgapi_test::WriteFile(base_ + ".jhr", jhr);
    ExpectSound(true);

    area = Open();
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model);
    ASSERT_EQ(0, msgapi::LockArea(area));
    ASSERT_EQ(4u, msgapi::HighestNumber(area));
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    jhr = File(".jhr");
    EXPECT_EQ(4u, Get32(jhr, 12));
    EXPECT_EQ(counter + 1, Get32(jhr, 8)) << "the update counter tells readers of the change";
}

// The fcntl lock belongs to the process: while one handle holds it another
// may read the area as it was, but not lock or change it, and its close
// leaves the lock in place.
TEST_F(msgapi_jam, SecondHandleOfTheProcessWaitsOutTheLock) {
    msgapi::Area* holder = Open(msgapi::kAreaCreate);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(1u, msgapi_test::WriteNew(holder, PieceOf(1)));
    msgapi::Area* other = Open();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(holder));
    ASSERT_EQ(2u, msgapi_test::WriteNew(holder, PieceOf(2)));
    EXPECT_EQ(-1, msgapi::LockArea(other));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    EXPECT_EQ(0u, msgapi_test::WriteNew(other, PieceOf(3)));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    EXPECT_EQ(-1, msgapi::KillMessage(other, 1));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    ExpectArea(other, {PieceOf(1)});
    ASSERT_EQ(0, msgapi::CloseArea(other));

    // Another process cannot take the first byte of the header file.
    auto locked_elsewhere = [&]() {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = ::open((base_ + ".jhr").c_str(), O_RDWR);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            _exit(::fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;
    };
    EXPECT_TRUE(locked_elsewhere()) << "the lock went with the other handle's close";
    ASSERT_EQ(0, msgapi::UnlockArea(holder));
    EXPECT_FALSE(locked_elsewhere());
    ExpectArea(holder, {PieceOf(1), PieceOf(2)});
    ASSERT_EQ(0, msgapi::CloseArea(holder));
    ExpectSound();
}

// A reader without the lock sees what other writers did since its last
// read, also when a deletion and a new message leave the count as it was.
TEST_F(msgapi_jam, ReaderFollowsOtherWriters) {
    msgapi::Area* writer = Open(msgapi::kAreaCreate);
    ASSERT_NE(writer, nullptr);
    std::vector<Piece> model;
    for (int i = 1; i <= 5; ++i) {
        model.push_back(PieceOf(i));
        ASSERT_NE(0u, msgapi_test::WriteNew(writer, model.back()));
    }
    msgapi::Area* reader = Open();
    ASSERT_NE(reader, nullptr);
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::KillMessage(writer, 1));
    model.erase(model.begin());
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::KillMessage(writer, 1));
    model.erase(model.begin());
    ASSERT_EQ(4u, msgapi_test::WriteNew(writer, PieceOf(9, 500)));
    model.push_back(PieceOf(9, 500));
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::CloseArea(writer));
    ASSERT_EQ(0, msgapi::CloseArea(reader));
}

// ---- Walks ----

// Walks up and down by the next and previous numbers read every message as
// it reads alone, over the read-ahead blocks, and a walk up finds the
// messages another handle added meanwhile.
TEST_F(msgapi_jam, WalksReadEveryMessageWhole) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    std::vector<Piece> model;
    ASSERT_EQ(0, msgapi::LockArea(area));
    for (int i = 1; i <= 400; ++i) {
        model.push_back(PieceOf(i, static_cast<std::size_t>((i * 977) % 9000)));
        ASSERT_NE(0u, msgapi_test::WriteNew(area, model.back()));
    }
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ASSERT_EQ(0, msgapi::KillMessage(area, 17));
    model.erase(model.begin() + 16);
    ASSERT_EQ(0, msgapi::CloseArea(area));

    area = Open();
    msgapi::Area* writer = Open();
    ASSERT_NE(area, nullptr);
    ASSERT_NE(writer, nullptr);
    std::uint32_t highest = msgapi::HighestNumber(area);
    ASSERT_EQ(model.size(), highest);
    std::vector<std::uint32_t> seen;
    for (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext); m != nullptr;
         m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext)) {
        std::uint32_t n = msgapi::CurrentNumber(area);
        seen.push_back(n);
        std::string text(msgapi::TextLength(m), '\0');
        ASSERT_EQ(text.size(), msgapi::ReadMessage(m, nullptr, 0, static_cast<std::uint32_t>(text.size()),
                                                   text.data(), 0, nullptr));
        msgapi::CloseMessage(m);
        ASSERT_EQ(model[n - 1].text.substr(0, model[n - 1].text.find('\0')), text) << n;
        if (n == 200) {
            model.push_back(PieceOf(500));
            ASSERT_NE(0u, msgapi_test::WriteNew(writer, model.back()));
        }
    }
    EXPECT_EQ(model.size(), seen.size());
    EXPECT_EQ(model.size(), seen.back());
    seen.clear();
    for (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::HighestNumber(area)); m != nullptr;
         m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgPrevious)) {
        std::uint32_t n = msgapi::CurrentNumber(area);
        seen.push_back(n);
        msgapi::Header h;
        std::string text(msgapi::TextLength(m), '\0');
        msgapi::ReadMessage(m, &h, 0, static_cast<std::uint32_t>(text.size()), text.data(), 0, nullptr);
        msgapi::CloseMessage(m);
        ASSERT_EQ(model[n - 1].text.substr(0, model[n - 1].text.find('\0')), text) << n;
        ASSERT_EQ(Field(model[n - 1].header.subject, 72), Field(h.subject, 72)) << n;
    }
    EXPECT_EQ(model.size(), seen.size());
    ASSERT_EQ(0, msgapi::CloseArea(writer));
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// ---- Writes in parts, and text written back ----

TEST_F(msgapi_jam, MessagesWrittenInPartsAndTextWrittenBack) {
    msgapi::Area* area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(area));
    msgapi::Message* parts = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(parts, nullptr);
    msgapi::Header h = msgapi_test::MakeHeader("Writer", "Reader", "two parts");
    ASSERT_EQ(0, msgapi::WriteMessage(parts, false, &h, "first part\r", 11, 30, 0, nullptr));
    ASSERT_EQ(2u, msgapi_test::WriteNew(area, PieceOf(2)));
    ASSERT_EQ(0, msgapi::WriteMessage(parts, true, nullptr, "\x01" "CHRS: X\rsecond\r", 16, 0, 0, nullptr));
    EXPECT_EQ(-1, msgapi::WriteMessage(parts, true, nullptr, "no more room", 12, 0, 0, nullptr));
    EXPECT_EQ(msgapi::kErrTooBig, msgapi::LastError());
    ASSERT_EQ(0, msgapi::CloseMessage(parts));
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ReadBack r = msgapi_test::ReadWhole(area, 1);
    EXPECT_EQ("first part\rsecond\r", r.text);
    EXPECT_EQ("\x01INTL 2:250/0 2:250/42\x01" "CHRS: X", r.control);
    ExpectReads(area, 2, PieceOf(2));

    // The text and the control information of a message the area had.
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 2);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, nullptr, "new text\rSEEN-BY: 1/1\r", 23, 0, 10, "\x01PID: new\0"));
    msgapi::CloseMessage(m);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound();
    area = Open();
    ASSERT_NE(area, nullptr);
    r = msgapi_test::ReadWhole(area, 2);
    EXPECT_EQ("new text\rSEEN-BY: 1/1\r", r.text);
    EXPECT_EQ("\x01INTL 2:250/0 2:250/42\x01PID: new", r.control);
    EXPECT_STREQ("message 2", r.header.subject);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// ---- Opening and the last-read file ----

TEST_F(msgapi_jam, OpeningCreatingAndTheLastReadFile) {
    EXPECT_EQ(nullptr, Open());
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    const Bytes lastread = {0x12, 0x34, 0x56, 0x78, 1, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0};
    msgapi_test::WriteFile(base_ + ".jlr", lastread);
    msgapi::Area* area = Open(msgapi::kAreaCreateIfMissing);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    ASSERT_EQ(1u, msgapi_test::WriteNew(area, PieceOf(1)));
    ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    Bytes jhr = File(".jhr");
    ASSERT_GE(jhr.size(), 1024u);
    EXPECT_EQ(std::string("JAM\0", 4), std::string(jhr.begin(), jhr.begin() + 4));
    EXPECT_EQ(0xFFFFFFFFu, Get32(jhr, 16));
    EXPECT_EQ(1u, Get32(jhr, 20));
    EXPECT_EQ(Bytes(jhr.begin() + 24, jhr.begin() + 1024), Bytes(1000, 0));

    // In any case of the names; anew emptied; the last-read file untouched.
    for (const char* e : {".jhr", ".jdt", ".jdx"}) {
        std::string upper = e;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::filesystem::rename(base_ + e, dir_ / ("AREA" + upper));
    }
    base_ = dir_ / "Area";
    area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    ASSERT_EQ(1u, msgapi_test::WriteNew(area, PieceOf(2)));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    area = Open(msgapi::kAreaCreate);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, msgapi::HighestNumber(area));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    EXPECT_EQ(lastread, msgapi_test::ReadFile(dir_ / "area.jlr"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Area.jhr"));

    // A header file alone is no area, unless it may be made one.
    std::filesystem::remove(dir_ / "AREA.JDX");
    EXPECT_EQ(nullptr, Open());
    EXPECT_EQ(msgapi::kErrCorrupt, msgapi::LastError());
    area = Open(msgapi::kAreaCreateIfMissing);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(0, msgapi::CloseArea(area));

    // A read-only area reads, but takes no writes.
    if (::geteuid() != 0) {
        for (const char* e : {".JHR", ".JDT", ".JDX"}) std::filesystem::permissions(dir_ / ("AREA" + std::string(e)),
                                                                                 std::filesystem::perms::owner_read);
        area = Open();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(nullptr, msgapi::OpenMessage(area, msgapi::kMsgCreate, 0));
        EXPECT_EQ(msgapi::kErrAccess, msgapi::LastError());
        ASSERT_EQ(0, msgapi::CloseArea(area));
    }
}

}  // namespace
