// The inbound header reader: tables of headers and what they yield, the
// Accept patterns, the growing AddressBuffer and input that is not mail.
#include "gateway/inbound/inbound_header.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "tests/inbound/inbound_files.h"

namespace tollpost {
namespace {

using testing::InboxRun;

std::vector<std::string> Recipients(const RunState& run) {
    std::vector<std::string> out;
    for (std::int32_t i = 0; i < run.Addresses.count; ++i)
        out.emplace_back(AddressEntry(run.Addresses, i));
    return out;
}

struct HeaderCase {
    const char* what;
    const char* file;
    std::vector<std::string> recipients;
    const char* sender;
    const char* subject;
    const char* return_path;
    const char* date;
};

const HeaderCase kHeaderCases[] = {
    {"plain header",
     "Return-Path: <joe@far.example>\nFrom: Joe Bloggs <joe@far.example>\n"
     "To: ann@bbs.example.org\nDate: Tue, 5 Mar 1996 14:07 +0100\nSubject: Hello\n\nBody\nTo: body@bbs.example.org\n",
     {"ann"}, "joe@far.example", "Hello", "joe@far.example", "03/05/96 14:07:00"},
    {"address list over continuation lines",
     "To: ann@bbs.example.org,\n  bob@bbs.example.org,\n\tcarl@bbs.example.org,\n\n",
     {"ann", "bob", "carl"}, "", "", "", ""},
    {"Resent-To replaces the other recipients, later To: is not read",
     "To: ann@bbs.example.org, bob@bbs.example.org\nResent-To: carl@bbs.example.org\nTo: dora@bbs.example.org\n\n",
     {"carl"}, "", "", "", ""},
    {"Resent-To first, To: after it not read",
     "Resent-To: carl@bbs.example.org\nCc: dora@bbs.example.org\n\n", {"carl"}, "", "", "", ""},
    {"To, Cc, Bcc and Apparently-To in any case",
     "TO: a@bbs.example.org\ncc: b@bbs.example.org\nBCC: c@bbs.example.org\napparently-to: d@bbs.example.org\n\n",
     {"a", "b", "c", "d"}, "", "", "", ""},
    {"the first Subject, Date and From count",
     "Subject: first\nSubject: second\nDate: 12 Feb 96 10:20\nDate: 1 Jan 99 1:1:1\nFrom: a@x\nFrom: b@y\n\n",
     {}, "a@x", "first", "", "02/12/96 10:20:00"},
    {"a Return- field that comes first gives the return path",
     "Return-Receipt-To: receipt@far.example\nReturn-Path: <path@far.example>\n\n", {}, "", "", "receipt@far.example", ""},
    {"quoted name and first_last",
     "To: \"First Last\" <first_last@bbs.example.org>\n\n", {"first.last"}, "", "", "", ""},
    {"quoted address, single quotes cut",
     "To: \"'quoted@bbs.example.org'\" <other@far.example>\n\n", {"quoted"}, "", "", "", ""},
    {"comma inside quotes and parentheses",
     "To: \"Smith, John\" <john@bbs.example.org>, ann@bbs.example.org (Ann, (the) Sysop)\n\n",
     {"john", "ann"}, "", "", "", ""},
    {"group name dropped",
     "To: friends: ann@bbs.example.org, bob@bbs.example.org;\n\n", {"ann", "bob"}, "", "", "", ""},
    {"local name without domain", "To: sysop\n\n", {"sysop"}, "", "", "", ""},
    {"foreign addresses are left out",
     "To: ann@far.example, bob@bbs.example.org.evil\nCc: carl@BBS.Example.ORG\n\n", {"carl"}, "", "", "", ""},
    {"subject continuation joined with one blank",
     "Subject: a long\n   subject\tline\n\n", {}, "", "a long subject line", "", ""},
    {"header ended by blanks and tabs",
     "To: ann@bbs.example.org\n \t \nTo: bob@bbs.example.org\n", {"ann"}, "", "", "", ""},
    {"CR LF line ends",
     "To: ann@bbs.example.org\r\nSubject: crlf\r\n\r\nTo: bob@bbs.example.org\r\n", {"ann"}, "", "crlf", "", ""},
    {"no empty line after the header",
     "From: joe@far.example\nTo: ann@bbs.example.org", {"ann"}, "joe@far.example", "", "", ""},
    {"lines without a colon before any field",
     "garbage first line\nmore garbage\nTo: ann@bbs.example.org\n\n", {"ann"}, "", "", "", ""},
    {"a colon after the first blank is no field",
     "Subject: one\nnot a: field\n\n", {}, "", "one not a: field", "", ""},
    {"unclosed quote keeps the rest as one item",
     "To: \"Joe <joe@bbs.example.org>, ann@bbs.example.org\n\n", {"joe"}, "", "", "", ""},
    {"unclosed parenthesis keeps the rest as one item",
     "To: ann@bbs.example.org (Ann, bob@bbs.example.org\n\n", {"ann"}, "", "", "", ""},
    {"empty items and empty addresses name no one",
     "To: ,, ann@bbs.example.org,, <>, @bbs.example.org,\n\n", {"ann"}, "", "", "", ""},
    {"a Date: of garbage", "Date: garbage (really)\n\n", {}, "", "", "", "00/00/00 "},
    {"return path up to a blank", "Return-Path:   << a@b  c>\n\n", {}, "", "", "a@b", ""},
};

TEST(InboundHeader, ReadHeaderTable) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    for (const HeaderCase& c : kHeaderCases) {
        inbox.Write("mail", c.file);
        InboundHeader header;
        ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0) << c.what;
        EXPECT_EQ(Recipients(inbox.run()), c.recipients) << c.what;
        EXPECT_STREQ(header.sender.c_str(), c.sender) << c.what;
        EXPECT_STREQ(header.subject.c_str(), c.subject) << c.what;
        EXPECT_STREQ(header.return_path.c_str(), c.return_path) << c.what;
        EXPECT_STREQ(header.date_text.c_str(), c.date) << c.what;
    }
}

// NUL bytes cannot stand in a C string literal of the table: written here.
TEST(InboundHeader, NulBytesInTheHeader) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    inbox.Write("mail", std::string("To: ann@bbs.example.org\0, bob@bbs.example.org\nSubject: s\0x\n\nBody\n", 66));
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(Recipients(inbox.run()), std::vector<std::string>{"ann"});
    EXPECT_STREQ(header.subject.c_str(), "s");
}

TEST(InboundHeader, SeenFlags) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    inbox.Write("mail", "Resent-To: a@bbs.example.org\nReturn-Path: x\nDate: 1 Jan 96\nSubject: s\nFrom: f\n\n");
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(header.seen, kSeenResentTo | kSeenReturnPath | kSeenDate | kSeenSubject | kSeenFrom);

    // Every field is emptied before the next file is read.
    inbox.Write("mail", "To: b@bbs.example.org\n\n");
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(header.seen, 0);
    EXPECT_TRUE(header.subject.empty());
    EXPECT_TRUE(header.date_text.empty());
    EXPECT_EQ(Recipients(inbox.run()), std::vector<std::string>{"b"});
}

TEST(InboundHeader, FileThatDoesNotOpen) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    std::string path = inbox.Path("missing");
    InboundHeader header;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReadHeader(inbox.run(), &header, path.c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't Open \"" + path + "\"\n");

    // A folder is no mail either.
    std::filesystem::create_directory(inbox.Path("folder"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("folder").c_str()), -1);
    ::testing::internal::GetCapturedStderr();

    // Nor a symbolic link (to a mail outside the inbox), a FIFO or a device:
    // none is read, and none keeps the run waiting.
    inbox.Write("outside", "To: b@bbs.example.org\n\n");
    std::filesystem::create_symlink(inbox.Path("outside"), inbox.Path("link"));
    ASSERT_EQ(::mkfifo(inbox.Path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", inbox.Path("zero"));
    for (const char* name : {"link", "fifo", "zero"}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ReadHeader(inbox.run(), &header, inbox.Path(name).c_str()), -1) << name;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(inbox.run().Addresses.count, 0) << name;
    }
}

struct DomainCase {
    std::vector<std::string> patterns;  // the AcceptList, in order
    const char* item;
    const char* bare;  // null: not taken
    std::size_t area;
};

const DomainCase kDomainCases[] = {
    {{"bbs.example.org"}, "ann@bbs.example.org", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "ann@BBS.EXAMPLE.ORG", "ann@BBS.EXAMPLE.ORG", 0},
    {{"bbs.example.org"}, "ann@far.example", nullptr, 0},
    {{"bbs.example.org"}, "ann@xbbs.example.org", "ann@xbbs.example.org", 0},  // no check for a dot
    {{".bbs.example.org"}, "ann@bbs.example.org", "ann@bbs.example.org", 0},   // the bare domain too
    {{".bbs.example.org"}, "bbs.example.org", "bbs.example.org", 0},
    {{"bbs.example.org", "*"}, "ann@far.example", "ann@far.example", 1},
    {{"*", "bbs.example.org"}, "ann@bbs.example.org", "ann@bbs.example.org", 0},
    {{"bbs.example.org", "other.example"}, "ann@other.example", "ann@other.example", 1},
    {{"bbs.example.org", "other.example"}, "ann@far.example", nullptr, 1},
    {{"bbs.example.org", "other.example"}, "localname", "localname", 1},  // local: the last entry
    {{"*.example.org"}, "ann@deep.bbs.example.org", "ann@deep.bbs.example.org", 0},
    {{"Ann@Bbs.Example.Org"}, "Ann@Bbs.Example.Org", "Ann@Bbs.Example.Org", 0},
    {{"Ann@Bbs.Example.Org"}, "ann@bbs.example.org", nullptr, 0},          // a full address: case counts
    {{"bbs.example.org"}, "Ann <ann@bbs.example.org>", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "Ann <ann@bbs.example.org", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "ann@bbs.example.org (Ann)", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "\"ann@bbs.example.org\"", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "\"Ann\" <ann@bbs.example.org>", "ann@bbs.example.org", 0},
    {{"bbs.example.org"}, "", nullptr, 0},
};

TEST(InboundHeader, LookInDomainTable) {
    for (const DomainCase& c : kDomainCases) {
        InboxRun inbox;
        for (const std::string& p : c.patterns) inbox.Accept(p, "area/" + p);
        InboundHeader header;
        header.area = 99;
        std::string item = c.item;
        char* bare = LookInDomain(inbox.run(), &header, item.data());
        if (c.bare == nullptr)
            EXPECT_EQ(bare, nullptr) << c.item;
        else
            EXPECT_STREQ(bare, c.bare) << c.item;
        EXPECT_EQ(header.area, c.area) << c.item;
        EXPECT_EQ(SelectedArea(inbox.run(), header).name.view(), c.patterns[c.area]) << c.item;
    }
}

// The area of a message is the one chosen for the last address looked at.
TEST(InboundHeader, LastAddressChoosesTheArea) {
    InboxRun inbox;
    inbox.Accept("one.example", "area/one/");
    inbox.Accept("two.example", "area/two/");
    inbox.Write("mail", "To: a@two.example, b@one.example\nCc: c@far.example\n\n");
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(Recipients(inbox.run()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(header.area, 1u);  // c@far.example was not taken: the last entry
}

TEST(InboundHeader, EmptyAcceptListTakesNothing) {
    InboxRun inbox;
    inbox.Write("mail", "To: sysop, a@bbs.example.org\n\n");
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(inbox.run().Addresses.count, 0);
    EXPECT_TRUE(SelectedArea(inbox.run(), header).name.empty());
}

TEST(InboundHeader, VerbosityFourTellsEveryLook) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    inbox.settings().Verbosity = 4;
    inbox.Write("mail", "To: ann@bbs.example.org, bob@far.example\n\n");
    InboundHeader header;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  Opening " + inbox.Path("mail") + "\n"
              "    look in domain for ann@bbs.example.org:    found\n"
              "    look in domain for bob@far.example:    not found\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

std::string ManyAddresses(int count, const char* separator) {
    std::string out;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) out += separator;
        out += "u" + std::to_string(i) + "@bbs.example.org";
    }
    return out;
}

// 300 addresses over continuation lines: the first 199 names are kept.
TEST(InboundHeader, ThreeHundredAddressesKeepTheFirst199) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    inbox.Write("mail", "To: " + ManyAddresses(300, ",\n ") + "\nSubject: after\n\n");
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    std::vector<std::string> got = Recipients(inbox.run());
    ASSERT_EQ(got.size(), 199u);
    EXPECT_EQ(got.front(), "u1");
    EXPECT_EQ(got.back(), "u199");
    EXPECT_STREQ(header.subject.c_str(), "after");
}

// A To: line of several thousand characters is read in pieces; the
// addresses cut at a piece's end are lost, nothing runs over.
TEST(InboundHeader, OneLongToLine) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    std::string field = ManyAddresses(300, ", ");
    ASSERT_GT(field.size(), 5000u);
    inbox.Write("mail", "To: " + field + "\nSubject: after\n\n");
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    std::vector<std::string> got = Recipients(inbox.run());
    EXPECT_GT(got.size(), 150u);
    EXPECT_LE(got.size(), 199u);
    for (const std::string& name : got) EXPECT_EQ(name[0], 'u');
    EXPECT_STREQ(header.subject.c_str(), "after");
}

// The AddressBuffer grows in steps of 16384 bytes for a long field and
// keeps its size for the next file.
TEST(InboundHeader, AddressBufferGrows) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    std::string field = "Subject: start";
    for (int i = 0; i < 40; ++i) field += "\n " + std::string(900, 'x');
    inbox.Write("mail", field + "\nTo: ann@bbs.example.org\n\n");
    InboundHeader header;
    ASSERT_EQ(inbox.run().buffers.AddressBufferSize, 16384u);
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(inbox.run().buffers.AddressBufferSize, 3u * 16384u);
    EXPECT_EQ(header.subject.size(), 127u);  // cut to its field
    EXPECT_EQ(Recipients(inbox.run()), std::vector<std::string>{"ann"});

    inbox.Write("mail", "To: bob@bbs.example.org\n\n");
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_EQ(inbox.run().buffers.AddressBufferSize, 3u * 16384u);
}

// A message of 20 MB with no empty line: the whole file is header, but one
// field gathers at most 256 KB, and the fields after it are still read.
TEST(InboundHeader, TwentyMegabytesWithoutAnEmptyLine) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    std::string mail = "To: ann@bbs.example.org\nX-Junk: start\n";
    std::string line = std::string(78, 'j') + "\n";
    while (mail.size() < 20u * 1024 * 1024) mail += line;
    mail += "Cc: bob@bbs.example.org\nSubject: the end";
    inbox.Write("mail", mail);
    InboundHeader header;
    ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
    EXPECT_LE(inbox.run().buffers.AddressBufferSize, 16u * 16384u);
    EXPECT_EQ(Recipients(inbox.run()), (std::vector<std::string>{"ann", "bob"}));
    EXPECT_STREQ(header.subject.c_str(), "the end");
}

// Binary garbage, NUL bytes and lines of any length: no read or write past
// a buffer (the sanitizer build watches), and the reader always ends.
TEST(InboundHeader, BinaryGarbage) {
    InboxRun inbox;
    inbox.Accept("bbs.example.org", "email/");
    inbox.Accept("*", "any/");
    std::mt19937 random(8);
    const char* pieces[] = {"To:", "Cc:", "From:", "Date:", "Subject:", "Return-", "Resent-To:", "\"", "(", ")",
                            "<", ">", "@", ",", ";", "\\", ":", " ", "\t", "\n", "\n ", "'", "_", "*"};
    for (int round = 0; round < 200; ++round) {
        std::string mail;
        int length = static_cast<int>(random() % 6000);
        while (static_cast<int>(mail.size()) < length) {
            if (random() % 3 == 0)
                mail += pieces[random() % (sizeof pieces / sizeof pieces[0])];
            else
                mail += static_cast<char>(random() % 256);
        }
        inbox.Write("mail", mail);
        InboundHeader header;
        ASSERT_EQ(ReadHeader(inbox.run(), &header, inbox.Path("mail").c_str()), 0);
        EXPECT_LE(inbox.run().Addresses.count, 199);
        EXPECT_LT(header.sender.size(), 256u);
        EXPECT_LT(header.date_text.size(), 128u);
    }
}

}  // namespace
}  // namespace tollpost
