// The attachment decoder: groups, data lines of every odd length, begin
// line names that try to leave the attachment folder, and the file written
// whole in place of an old file or a symbolic link.
#include "gateway/inbound/attachment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/inbound/toss_fixture.h"

namespace tollpost {
namespace {

using testing::TossRun;

TEST(DecodeQuad, GivesThreeBytesOfSixBitsEach) {
    struct Row {
        const char* in;
        unsigned char out[3];
    } rows[] = {
        {"0V%T", {'C', 'a', 't'}},
        {"````", {0, 0, 0}},
        {"    ", {0, 0, 0}},          // blank and back-quote both stand for 0
        {"____", {0xFF, 0xFF, 0xFF}},  // the highest value
        {"aaaa", {4, 16, 65}},  // taken modulo 64: as "!!!!"
    };
    for (const Row& row : rows) {
        unsigned char out[3];
        DecodeQuad(row.in, out);
        EXPECT_EQ(0, std::memcmp(out, row.out, 3)) << row.in;
    }
}

// Runs UUDecode over `input` into a file of the scratch folder.
std::string Decode(TossRun& t, const std::string& input, bool* ended, std::string* err) {
    std::FILE* in = ::fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    platform::DurableFile out;
    EXPECT_TRUE(out.Open(t.Path("decoded")));
    ::testing::internal::CaptureStderr();
    *ended = UUDecode(in, &out);
    *err = ::testing::internal::GetCapturedStderr();
    std::fclose(in);
    EXPECT_TRUE(out.Commit());
    return t.Read("decoded");
}

TEST(UUDecode, DataLinesOfEveryShape) {
    struct Row {
        const char* what;
        std::string input;
        std::string bytes;
    } rows[] = {
        {"standard", "#0V%T\n`\nend\n", "Cat"},
        {"length back-quote or blank writes nothing", "`\n \n\nend\n", ""},
        {"CR LF line ends", "#0V%T\r\n`\r\nend\r\n", "Cat"},
        {"one byte of a group", "!0V%T\nend\n", "C"},
        // Characters missing from a short line count as blanks.
        {"short line", "#0V\nend\n", std::string("C`\0", 3)},
        {"length beyond the line", "_0V%T\nend\n", "Cat" + std::string(60, '\0')},
        // The rest of a line longer than its piece is passed over, not
        // decoded as a line of its own.
        {"long line", "#0V%T" + std::string(300, 'M') + "\nend\n", "Cat"},
        {"zero byte ends the characters", std::string("#0V\0T\nend\n", 10), std::string("C`\0", 3)},
        {"lines after end are not read", "#0V%T\nend\n#0V%T\n", "Cat"},
    };
    for (const Row& row : rows) {
        TossRun t;
        bool ended = false;
        std::string err;
        EXPECT_EQ(row.bytes, Decode(t, row.input, &ended, &err)) << row.what;
        EXPECT_TRUE(ended) << row.what;
        EXPECT_EQ("", err) << row.what;
    }
}

TEST(UUDecode, InputEndingBeforeTheEndLineKeepsWhatWasDecoded) {
    TossRun t;
    bool ended = true;
    std::string err;
    EXPECT_EQ("CatCat", Decode(t, "#0V%T\n#0V%T\n", &ended, &err));
    EXPECT_FALSE(ended);
    EXPECT_EQ("", err);  // the caller warns
}

TEST(BeginLineName, OnlyABareNameInsideTheFolder) {
    struct Row {
        const char* line;
        bool usable;
        std::string name;
    } rows[] = {
        {"begin 644 cat.txt", true, "cat.txt"},
        {"begin 644 /etc/passwd", true, "passwd"},
        {"begin 644 ../../x", true, "x"},
        {"begin 644 c:\\tmp\\report.zip", true, "report.zip"},
        {"begin 644 mixed/dirs\\and/name.bin", true, "name.bin"},
        {"begin 755   spaced.bin  trailing words", true, "spaced.bin"},
        {"begin 644\tfile", true, "file"},
        {"begin 0 f", true, "f"},
        {"begin 644 dir/", false, ""},
        {"begin 644 ..", false, ""},
        {"begin 644 .", false, ""},
        {"begin 644 a/..", false, ""},
        {"begin 644 /", false, ""},
        {"begin 644", false, ""},
        {"begin 644 ", false, ""},
        {"begin x file", false, ""},
        {"Begin 644 file", false, ""},
        {"begin644 file", false, ""},
    };
    for (const Row& row : rows) {
        AttachmentName name;
        name.Assign("stale");
        EXPECT_EQ(row.usable, BeginLineName(row.line, &name)) << row.line;
        EXPECT_EQ(row.name, name.view()) << row.line;
    }
    AttachmentName name;
    std::string line = "begin 644 dir/" + std::string(300, 'n');
    EXPECT_TRUE(BeginLineName(line.c_str(), &name));
    EXPECT_EQ(std::string(255, 'n'), name.view());
}

constexpr char kHeader[] = "From: joe@example.com\nTo: sysop@bbs.example\nSubject: files\n\n";

TEST(ExtractAttachment, DecodesTheFirstBlockOfTheBodyOnly) {
    TossRun t;
    // A begin line in the header is no block: the body reader never sees it.
    t.Write("mail", std::string("From: joe@example.com\nbegin 644 header.txt\n#0V%T\nend\n") +
                        "To: x@y\n\nText\nbegin 644 first/cat.txt\n#0V%T\n`\nend\n"
                        "begin 644 dog.txt\n#9&]G\nend\n");
    AttachmentName name;
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name));
    EXPECT_EQ("cat.txt", name.view());
    EXPECT_EQ("Cat", t.Read("files/cat.txt"));
    EXPECT_FALSE(t.Exists("files/dog.txt"));
    EXPECT_FALSE(t.Exists("files/header.txt"));
}

TEST(ExtractAttachment, NeverWritesOutsideTheFolder) {
    TossRun t;
    t.Write("mail", std::string(kHeader) + "begin 644 ../../escape.txt\n#0V%T\nend\n");
    AttachmentName name;
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name));
    EXPECT_EQ("Cat", t.Read("files/escape.txt"));
    EXPECT_FALSE(t.Exists("escape.txt"));
}

TEST(ExtractAttachment, ABeginLineWithoutAUsableNameWritesNothing) {
    for (const char* begin : {"begin 644\n", "begin 644 ..\n", "begin 644 sub/\n"}) {
        TossRun t;
        t.Write("mail", std::string(kHeader) + begin + "#0V%T\nend\n");
        AttachmentName name;
        EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name)) << begin;
        EXPECT_TRUE(std::filesystem::is_empty(t.Path("files"))) << begin;
        EXPECT_TRUE(t.Exists("files")) << begin;
    }
}

TEST(ExtractAttachment, ReplacesAFileOrALinkOfTheSameName) {
    TossRun t;
    t.Write("outside", "keep me");
    t.Write("files/old.txt", "old content");
    ASSERT_EQ(0, ::symlink(t.Path("outside").c_str(), t.Path("files/link.txt").c_str()));
    t.Write("mail1", std::string(kHeader) + "begin 644 old.txt\n#0V%T\nend\n");
    t.Write("mail2", std::string(kHeader) + "begin 644 link.txt\n#0V%T\nend\n");
    AttachmentName name;
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail1").c_str(), &name));
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail2").c_str(), &name));
    EXPECT_EQ("Cat", t.Read("files/old.txt"));
    EXPECT_EQ("Cat", t.Read("files/link.txt"));
    EXPECT_FALSE(std::filesystem::is_symlink(t.Path("files/link.txt")));
    EXPECT_EQ("keep me", t.Read("outside"));
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(t.Path("files"))) (void)e, ++entries;
    EXPECT_EQ(2, entries);
}

TEST(ExtractAttachment, AMissingEndLineKeepsTheDecodedBytes) {
    TossRun t;
    t.settings().Verbosity = 1;
    t.Write("mail", std::string(kHeader) + "begin 644 cut.bin\n#0V%T\n");
    AttachmentName name;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name));
    EXPECT_EQ("UUDECODE: File too short\n", ::testing::internal::GetCapturedStderr());
    EXPECT_EQ("UUDecoding...", ::testing::internal::GetCapturedStdout());
    EXPECT_EQ("Cat", t.Read("files/cut.bin"));
}

TEST(ExtractAttachment, FilesThatCannotBeOpened) {
    TossRun t;
    AttachmentName name;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ExtractAttachment(t.run(), t.Path("no such mail").c_str(), &name));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

    t.settings().FileA.Assign(t.Path("missing/"));
    t.Write("mail", std::string(kHeader) + "begin 644 cat.txt\n#0V%T\nend\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name));
    EXPECT_EQ("Can't Open Attach File \"" + t.Path("missing/cat.txt") + "\"\n",
              ::testing::internal::GetCapturedStderr());
}

TEST(ExtractAttachment, ABodyWithoutABlockIsDone) {
    TossRun t;
    t.Write("mail", std::string(kHeader) + "begin without a digit\nbegin 644 cat.txt");
    AttachmentName name;
    EXPECT_TRUE(ExtractAttachment(t.run(), t.Path("mail").c_str(), &name));
    EXPECT_TRUE(std::filesystem::is_empty(t.Path("files")));
}

}  // namespace
}  // namespace tollpost
