// The body reader: which header lines reach the text and the control block
// under each setting, uuencoded blocks kept out of the text, the split of a
// long body into parts and the first part read again, and odd input.
#include "gateway/inbound/toss_body.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/times.h"
#include "tests/inbound/toss_fixture.h"

namespace tollpost {
namespace {

using testing::TossRun;

constexpr char kMail[] =
    "Return-Path: <joe@example.com>\n"
    "Received: from mx by bbs\n"
    "  for <sysop@bbs.example>\n"
    "From: Joe <joe@example.com>\n"
    "To: sysop@bbs.example\n"
    "apparently-to: other@bbs.example\n"
    "Full-Name: Joe Sender\n"
    "Subject: hello\n"
    "\n"
    "First line\n"
    "\n"
    "Last line\n";

std::string TextOf(TossRun& t, const TossBody& body) {
    return t.Text(body.text.start, body.text.end);
}

// The control entries after PID and MSGID, and the MSGID serial.
struct Control {
    std::string pid;
    std::string msgid_head;
    unsigned long serial = 0;
    std::string rest;
};

Control SplitControl(const std::string& control) {
    Control c;
    std::size_t second = control.find('\x01', 1);
    std::size_t third = control.find('\x01', second + 1);
    c.pid = control.substr(0, second);
    std::string msgid = control.substr(second, third == std::string::npos ? std::string::npos
                                                                          : third - second);
    std::size_t blank = msgid.rfind(' ');
    c.msgid_head = msgid.substr(0, blank);
    c.serial = std::strtoul(msgid.c_str() + blank + 1, nullptr, 16);
    c.rest = third == std::string::npos ? "" : control.substr(third);
    return c;
}

TEST(ReadBody, HeaderLinesGoWhereTheSettingsSay) {
    struct Row {
        HeaderLines keep_a, keep_b;
        std::string text;
        std::string control;
    } rows[] = {
        {HeaderLines::Keep, HeaderLines::Keep,
         "Return-Path: <joe@example.com>\rReceived: from mx by bbs\r  for <sysop@bbs.example>\r"
         "From: Joe <joe@example.com>\rTo: sysop@bbs.example\rapparently-to: other@bbs.example\r"
         "Full-Name: Joe Sender\rSubject: hello\r\rFirst line\r\rLast line\r",
         "\x01Return-Path: <joe@example.com>\x01" "From: Joe <joe@example.com>\x01"
         "To: sysop@bbs.example\x01" "apparently-to: other@bbs.example\x01" "Full-Name: Joe Sender"},
        {HeaderLines::Hide, HeaderLines::Skip, "\rFirst line\r\rLast line\r",
         "\x01Return-Path: <joe@example.com>\x01" "From: Joe <joe@example.com>\x01"
         "To: sysop@bbs.example\x01" "apparently-to: other@bbs.example\x01" "Full-Name: Joe Sender"},
        {HeaderLines::Hide, HeaderLines::Hide, "\rFirst line\r\rLast line\r",
         "\x01Return-Path: <joe@example.com>\x01Received: from mx by bbs\x01  for "
         "<sysop@bbs.example>\x01" "From: Joe <joe@example.com>\x01To: sysop@bbs.example\x01"
         "apparently-to: other@bbs.example\x01" "Full-Name: Joe Sender\x01Subject: hello"},
        {HeaderLines::Keep, HeaderLines::Skip,
         "Return-Path: <joe@example.com>\rFrom: Joe <joe@example.com>\rTo: sysop@bbs.example\r"
         "apparently-to: other@bbs.example\rFull-Name: Joe Sender\r\rFirst line\r\rLast line\r",
         "\x01Return-Path: <joe@example.com>\x01" "From: Joe <joe@example.com>\x01"
         "To: sysop@bbs.example\x01" "apparently-to: other@bbs.example\x01" "Full-Name: Joe Sender"},
    };
    for (const Row& row : rows) {
        TossRun t;
        t.settings().KeepA = row.keep_a;
        t.settings().KeepB = row.keep_b;
        t.Write("mail", kMail);
        TossBody body;
        std::uint32_t before = static_cast<std::uint32_t>(platform::CurrentTime());
        EXPECT_FALSE(ReadBody(t.run(), &body, t.Path("mail").c_str(), 7));
        std::uint32_t after = static_cast<std::uint32_t>(platform::CurrentTime());
        EXPECT_EQ(row.text, TextOf(t, body));
        EXPECT_EQ('\0', t.run().buffers.TextBuffer[body.text.end]);
        Control c = SplitControl(t.Control());
        EXPECT_EQ("\x01PID: Tollpost Vers 1.11d ", c.pid);
        EXPECT_EQ("\x01MSGID: 2:250/1", c.msgid_head);
        EXPECT_GE(c.serial, before + 7);
        EXPECT_LE(c.serial, after + 7);
        EXPECT_EQ(row.control, c.rest);
        EXPECT_EQ(0, body.first_offset);
        EXPECT_TRUE(body.attachment.empty());
    }
}

TEST(ReadBody, TheRestOfALongHeaderLineGoesWhereItsStartWent) {
    TossRun t;
    t.settings().KeepA = HeaderLines::Hide;
    t.settings().KeepB = HeaderLines::Keep;
    std::string to = "To: " + std::string(1200, 'a');
    t.Write("mail", to + "\nX-Other: b\n\nbody\n");
    TossBody body;
    ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
    EXPECT_EQ("X-Other: b\r\rbody\r", TextOf(t, body));
    // The To: line reaches the control block in its pieces of a line.
    Control c = SplitControl(t.Control());
    EXPECT_EQ("\x01" + to.substr(0, 499) + "\x01" + to.substr(499, 499) + "\x01" + to.substr(998),
              c.rest);
}

TEST(ReadBody, UuencodedBlocksStayOutOfTheText) {
    TossRun t;
    t.Write("mail",
            "To: sysop@bbs.example\n\nHere it is\nbegin 644 c:\\dir/first.zip\n#0V%T\nend\n"
            "between\nbegin 600 second.txt\n#0V%T\n`\nend of block\nafter\n");
    TossBody body;
    EXPECT_TRUE(ReadBody(t.run(), &body, t.Path("mail").c_str(), 0));
    EXPECT_EQ("To: sysop@bbs.example\r\rHere it is\rbetween\rafter\r", TextOf(t, body));
    EXPECT_EQ("second.txt", body.attachment.view());  // the last block read names it
}

TEST(ReadBody, ABeginLineWithoutAUsableNameStaysInTheText) {
    TossRun t;
    t.Write("mail", "To: x@y\n\nbegin 644\n#0V%T\nend\nbegin 644 ../\n");
    TossBody body;
    EXPECT_FALSE(ReadBody(t.run(), &body, t.Path("mail").c_str(), 0));
    EXPECT_EQ("To: x@y\r\rbegin 644\r#0V%T\rend\rbegin 644 ../\r", TextOf(t, body));
    EXPECT_TRUE(body.attachment.empty());
}

TEST(ReadBody, OddInput) {
    struct Row {
        const char* what;
        std::string mail;
        std::string text;
    } rows[] = {
        {"no empty line after the header", "To: x@y\nSubject: s\nbegin 644 f\n",
         "To: x@y\rSubject: s\rbegin 644 f\r"},
        {"header ended by blanks and tabs", "To: x@y\n \t \nbody\n", "To: x@y\r\rbody\r"},
        {"CR LF line ends", "To: x@y\r\n\r\nbody\r\nend\r\n", "To: x@y\r\rbody\rend\r"},
        // A zero byte cuts its line; the line after it is read as usual.
        {"zero bytes", std::string("To: x@y\nX-Bin: a\0b\n\nbo\0dy\nlast\n", 31),
         "To: x@y\rX-Bin: a\r\rbo\rlast\r"},
        {"binary garbage", std::string("To: x@y\n\n\xff\xfe\x01\x02\n", 14),
         "To: x@y\r\r\xff\xfe\x01\x02\r"},
        {"empty file", "", ""},
        {"last line without its end", "To: x@y\n\nno end", "To: x@y\r\rno end\r"},
    };
    for (const Row& row : rows) {
        TossRun t;
        t.Write("mail", row.mail);
        TossBody body;
        ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
        EXPECT_EQ(row.text, TextOf(t, body)) << row.what;
        EXPECT_EQ(0, body.first_offset) << row.what;
    }
}

TEST(ReadBody, AFileThatCannotBeOpenedGivesEmptyBlocks) {
    TossRun t;
    TossBody body;
    body.attachment.Assign("old");
    EXPECT_FALSE(ReadBody(t.run(), &body, t.Path("missing").c_str(), 0));
    EXPECT_EQ("", TextOf(t, body));
    EXPECT_EQ("", t.Control());
    EXPECT_EQ(1u, ControlBlockLength(t.run().buffers));
    EXPECT_EQ(1u, TextBlockLength(body.text));
    EXPECT_TRUE(body.attachment.empty());
}

TEST(ReadBody, ShowsTheShareReadAtVerbosityOne) {
    TossRun t;
    t.settings().Verbosity = 1;
    // Ten lines of ten bytes: 10%, 20%, ... 100%.
    std::string mail = "To: x@yy\n\n";  // 10 bytes with the empty line
    mail += "123456789\n";
    for (int i = 0; i < 8; ++i) mail += "abcdefghi\n";
    ASSERT_EQ(100u, mail.size());
    t.Write("mail", mail);
    TossBody body;
    ::testing::internal::CaptureStdout();
    ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
    EXPECT_EQ("\r  9%\r 20%\r 30%\r 40%\r 50%\r 60%\r 70%\r 80%\r 90%\r100%\r100%\r",
              ::testing::internal::GetCapturedStdout());
}

// A mail whose body is `lines` numbered lines of 49 characters.
std::string LongMail(int lines) {
    std::string mail = "To: sysop@bbs.example\nSubject: long\n\n";
    for (int i = 1; i <= lines; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %04d %-39s\n", i, "of the long body");
        mail += line;
    }
    return mail;
}

// The body lines of a part's text, without the header lines and the line
// that says the text goes on.
std::vector<std::string> BodyLines(const std::string& text, bool first) {
    std::vector<std::string> lines;
    std::size_t at = first ? text.find("\r\r") + 2 : 0;
    while (at < text.size()) {
        std::size_t end = text.find('\r', at);
        std::string line = text.substr(at, end - at);
        if (line != kContinuedLine) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

TEST(ReadBody, ALongBodyIsSplitIntoPartsThatGoOnWhereTheLastStopped) {
    TossRun t;
    t.UseTextBuffer(1000);  // a part ends once its text is past 872 bytes
    t.Write("mail", LongMail(60));
    TossBody body;
    ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
    std::string first = TextOf(t, body);
    EXPECT_NE(0, body.first_offset);
    ASSERT_GT(first.size(), 872u);
    EXPECT_EQ(std::string(kContinuedLine) + "\r", first.substr(first.size() - 27));

    std::vector<std::string> all = BodyLines(first, true);
    std::vector<std::string> texts{first};
    long long offset = body.first_offset;
    while (offset != 0) {
        offset = ReadNextPart(t.run(), &body, t.Path("mail").c_str(), offset);
        std::string part = TextOf(t, body);
        EXPECT_LE(part.size(), 999u);
        bool last = offset == 0;
        EXPECT_EQ(!last, part.size() >= 27 && part.substr(part.size() - 27) ==
                             std::string(kContinuedLine) + "\r");
        for (const std::string& line : BodyLines(part, false)) all.push_back(line);
        texts.push_back(part);
    }
    EXPECT_EQ(4u, texts.size());
    ASSERT_EQ(60u, all.size());
    for (int i = 0; i < 60; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "line %04d", i + 1);
        EXPECT_EQ(head, all[i].substr(0, 9));
    }

    // After the later parts, the first one is built again as it was.
    ReadFirstPartAgain(t.run(), &body, t.Path("mail").c_str());
    EXPECT_EQ(first, TextOf(t, body));
}

TEST(ReadBody, ABodyThatEndsAtTheSplitPointIsOnePart) {
    TossRun t;
    t.UseTextBuffer(1000);
    // The header (37 bytes with the empty line) and 17 lines of 50 bytes
    // come to 887 bytes of text: past the point, with nothing after it.
    t.Write("mail", LongMail(17));
    TossBody body;
    ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
    EXPECT_EQ(0, body.first_offset);
    EXPECT_EQ(std::string::npos, TextOf(t, body).find(kContinuedLine));
}

TEST(ReadBody, OnlyBodyLinesBeforeTheSplitAreSearchedForABlock) {
    TossRun t;
    t.UseTextBuffer(1000);
    t.Write("mail", LongMail(30) + "begin 644 late.bin\n#0V%T\nend\n");
    TossBody body;
    EXPECT_FALSE(ReadBody(t.run(), &body, t.Path("mail").c_str(), 0));
    long long offset = body.first_offset;
    std::string rest;
    while (offset != 0) {
        offset = ReadNextPart(t.run(), &body, t.Path("mail").c_str(), offset);
        rest += TextOf(t, body);
    }
    EXPECT_NE(std::string::npos, rest.find("begin 644 late.bin\r#0V%T\rend\r"));
}

// A line that would not fit whole before the end of the text buffer, and a
// header that would fill it alone: the part ends before the line, with the
// continuation line, and the next part starts with it; no body line is cut.
TEST(ReadBody, ALineThatDoesNotFitWholeStartsTheNextPart) {
    std::string long_line(400, 'x');
    std::string received;
    for (int i = 0; i < 12; ++i) received += "Received: from relay" + std::to_string(i) +
                                             " by mx with a long trace line of the hops\n";
    struct Row {
        std::string mail;
        std::vector<std::string> body;
    } rows[] = {
        // 37 bytes of header, 16 lines of 50: 837 bytes, below the split point (872).
        {LongMail(16) + long_line + "\nafter\n", {}},
        {"To: sysop@bbs.example\n" + received + "\nFirst line\n" + long_line + "\nLast\n",
         {"First line", long_line, "Last"}},
    };
    for (int i = 1; i <= 16; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %04d %-39s", i, "of the long body");
        rows[0].body.push_back(line);
    }
    rows[0].body.push_back(long_line);
    rows[0].body.push_back("after");
    for (const Row& row : rows) {
        TossRun t;
        t.UseTextBuffer(1000);
        t.Write("mail", row.mail);
        TossBody body;
        ReadBody(t.run(), &body, t.Path("mail").c_str(), 0);
        std::string part = TextOf(t, body);
        std::vector<std::string> all = BodyLines(part, true);
        long long offset = body.first_offset;
        EXPECT_NE(0, offset);
        while (offset != 0) {
            EXPECT_EQ(std::string(kContinuedLine) + "\r", part.substr(part.size() - 27));
            offset = ReadNextPart(t.run(), &body, t.Path("mail").c_str(), offset);
            part = TextOf(t, body);
            for (const std::string& line : BodyLines(part, false)) all.push_back(line);
        }
        EXPECT_EQ(row.body, all);
    }
}

TEST(ReadNextPart, AFileThatCannotBeOpenedGivesAnEmptyPart) {
    TossRun t;
    TossBody body;
    EXPECT_EQ(0, ReadNextPart(t.run(), &body, t.Path("missing").c_str(), 100));
    EXPECT_EQ("", TextOf(t, body));
}

}  // namespace
}  // namespace tollpost
