// The inbox: name pools, INBOX.NDX lines, the three layouts with the time
// filter, and the clean-up with its new INBOX.NDX.
#include "gateway/inbound/inbox.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/inbound/inbound_files.h"

namespace tollpost {
namespace {

using testing::InboxRun;
using Names = std::vector<std::string>;

// An INBOX.NDX line naming NAME.EXT in fields 3 and 4, with the other
// columns filled and `rest` after column 79.
std::string IndexLineFor(const std::string& name8, const std::string& ext3, const std::string& rest = "x") {
    std::string line = "AAAAAAAA|BBBBBBBB|CCCCCCCC|" + name8 + "." + ext3 +
                       "|DDDDDDDDDDDD|EEEEEEEE|FFFFF|GGGGGGGG|H|" + rest;
    return line;
}

TEST(Inbox, SplitIndexLine) {
    IndexLine split;
    std::string line = IndexLineFor("MSG00001", "TXT", "one\x01two\x01three") + "\n";
    ASSERT_EQ(line.find("one"), 79u);
    EXPECT_EQ(SplitIndexLine(line.c_str(), &split), 13);
    const char* want[] = {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "MSG00001", "TXT", "DDDDDDDDDDDD",
                          "EEEEEEEE", "FFFFF", "GGGGGGGG", "H", "one", "two", "three"};
    for (int i = 0; i < 13; ++i) EXPECT_STREQ(split.fields[i], want[i]) << i;
    char name[64];
    ASSERT_TRUE(IndexLineName(split, name, sizeof name));
    EXPECT_STREQ(name, "MSG00001.TXT");

    // Blanks stay: the fields are taken as they stand.
    SplitIndexLine(IndexLineFor("AB      ", "X  ").c_str(), &split);
    ASSERT_TRUE(IndexLineName(split, name, sizeof name));
    EXPECT_STREQ(name, "AB      .X  ");

    // Nothing after column 79: one empty variable field.
    EXPECT_EQ(SplitIndexLine(IndexLineFor("MSG00002", "TXT", "").c_str(), &split), 11);
    EXPECT_STREQ(split.fields[10], "");
}

TEST(Inbox, SplitIndexLineEdges) {
    IndexLine split;
    char name[64];
    // A short line: the fields past its end are empty, and it names no file.
    EXPECT_EQ(SplitIndexLine("short\n", &split), 11);
    EXPECT_STREQ(split.fields[0], "short");
    EXPECT_STREQ(split.fields[3], "");
    EXPECT_FALSE(IndexLineName(split, name, sizeof name));
    EXPECT_EQ(SplitIndexLine("", &split), 11);

    // Fields that would lead out of the inbox folder name no file.
    for (const char* bad : {"../../ab", "a/b     ", "a\\b     "}) {
        SplitIndexLine(IndexLineFor(bad, "cde").c_str(), &split);
        EXPECT_FALSE(IndexLineName(split, name, sizeof name)) << bad;
    }
    std::string dots = IndexLineFor("........", "...");
    dots.replace(27, 8, ".       ");
    SplitIndexLine(dots.c_str(), &split);
    EXPECT_TRUE(IndexLineName(split, name, sizeof name));  // ".       ...." is a plain name

    // More 0x01 fields than the table holds; a line longer than a piece.
    std::string many = IndexLineFor("MSG00003", "TXT", std::string(200, '\x01')) + std::string(3000, 'z');
    EXPECT_EQ(SplitIndexLine(many.c_str(), &split), kIndexFieldsMax);
    ASSERT_TRUE(IndexLineName(split, name, sizeof name));
    EXPECT_STREQ(name, "MSG00003.TXT");
}

TEST(Inbox, NamePools) {
    InboxRun inbox;
    NamePool& pool = inbox.run().buffers.InboxNames;
    ASSERT_EQ(pool.capacity, 255u);
    EXPECT_TRUE(AddName(pool, "one"));
    EXPECT_FALSE(AddName(pool, "one"));  // held already
    EXPECT_TRUE(AddName(pool, "ONE"));   // case counts
    EXPECT_FALSE(AddName(pool, ""));
    EXPECT_TRUE(PoolHasName(pool, "ONE"));
    BlankName(pool, 0);
    EXPECT_EQ(InboxRun::Names(pool), (Names{"", "ONE"}));
    EXPECT_FALSE(PoolHasName(pool, "one"));
    EXPECT_STREQ(PoolName(pool, 7), "");

    // Full at its capacity; names of the longest kind all fit.
    EmptyPool(pool);
    std::string long_name(250, 'n');
    for (std::size_t i = 0; i < 300; ++i) AddName(pool, (long_name + std::to_string(i)).c_str());
    EXPECT_EQ(pool.count, pool.capacity);
    EXPECT_EQ(std::string(PoolName(pool, 254)), long_name + "254");
    EXPECT_LE(pool.starts[pool.count], pool.size);
}

TEST(Inbox, PlainFilesWithAToLine) {
    InboxRun inbox;
    inbox.Write("mail1", "From: a@b\nTo: ann@bbs.example.org\n\nbody\n");
    inbox.Write("mail2", "Subject: x\n\nthe To: line may stand anywhere\nto: late@bbs.example.org\n");
    inbox.Write("note", "Subject: no recipient line\n\n To: indented does not count\n");
    inbox.Write("with\nnewline", "To: odd@bbs.example.org\n");
    inbox.Write(".hidden", "To: hidden@bbs.example.org\n");
    std::filesystem::create_directory(inbox.Path("folder"));
    EXPECT_EQ(CollectInbox(inbox.run()), 3);
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), (Names{"mail1", "mail2", "with\nnewline"}));
}

TEST(Inbox, MaildirNewFolderAsItIs) {
    InboxRun inbox;
    std::filesystem::create_directories(inbox.Path("Maildir/new"));
    std::filesystem::create_directories(inbox.Path("Maildir/tmp"));
    inbox.Write("Maildir/new/1700000000.M1P2.host", "Delivered-To: ann@bbs.example.org\nTo: ann@bbs.example.org\n\nhi\n");
    inbox.Write("Maildir/tmp/1700000001.M1P3.host", "To: partial@bbs.example.org\n");
    inbox.settings().ServerI.Assign(inbox.Path("Maildir/new/"));
    EXPECT_EQ(CollectInbox(inbox.run()), 1);
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), Names{"1700000000.M1P2.host"});

    AddName(inbox.run().buffers.HandledNames, "1700000000.M1P2.host");
    CleanInbox(inbox.run());
    EXPECT_FALSE(inbox.Exists("Maildir/new/1700000000.M1P2.host"));
    EXPECT_TRUE(inbox.Exists("Maildir/tmp/1700000001.M1P3.host"));
    EXPECT_EQ(inbox.run().buffers.HandledNames.count, 0u);
}

TEST(Inbox, NotFilesWithCompanions) {
    InboxRun inbox;
    inbox.settings().MailStyleU = true;
    inbox.Write("A1.NOT", "no To: line needed\n");
    inbox.Write("A1.UML", "companion\n");
    inbox.Write("b2.not", "lower case\n");
    inbox.Write("b2.uml", "companion\n");
    inbox.Write("C3.TXT", "To: x@y\n");
    EXPECT_EQ(CollectInbox(inbox.run()), 2);
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), (Names{"A1.NOT", "b2.not"}));

    // Style U alone never deletes a handled name of another extension.
    AddName(inbox.run().buffers.HandledNames, "b2.not");
    AddName(inbox.run().buffers.HandledNames, "C3.TXT");
    CleanInbox(inbox.run());
    EXPECT_TRUE(inbox.Exists("A1.NOT"));
    EXPECT_TRUE(inbox.Exists("A1.UML"));
    EXPECT_FALSE(inbox.Exists("b2.not"));
    EXPECT_FALSE(inbox.Exists("b2.uml"));
    EXPECT_TRUE(inbox.Exists("C3.TXT"));
}

TEST(Inbox, IndexedFiles) {
    InboxRun inbox;
    inbox.settings().MailStyleL = true;
    std::string index = IndexLineFor("MSG00001", "TXT") + "\n" + IndexLineFor("MSG00002", "TXT", "a\x01" "b") +
                        "\r\n" + IndexLineFor("MSG00001", "TXT", "again") + "\n" + "a short line\n" +
                        IndexLineFor("MSG00003", "TXT");  // no line end on the last line
    inbox.Write("INBOX.NDX", index);
    inbox.Write("MSG00001.TXT", "To: a@b\n");
    inbox.Write("MSG00002.TXT", "To: b@b\n");
    inbox.Write("MSG00003.TXT", "To: c@b\n");
    inbox.Write("OTHER.TXT", "To: d@b\n");  // not in the index: not listed
    EXPECT_EQ(CollectInbox(inbox.run()), 4);  // MSG00001 counts twice, is listed once
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), (Names{"MSG00001.TXT", "MSG00002.TXT", "MSG00003.TXT"}));

    AddName(inbox.run().buffers.HandledNames, "MSG00001.TXT");
    AddName(inbox.run().buffers.HandledNames, "MSG00003.TXT");
    CleanInbox(inbox.run());
    EXPECT_FALSE(inbox.Exists("MSG00001.TXT"));
    EXPECT_TRUE(inbox.Exists("MSG00002.TXT"));
    EXPECT_FALSE(inbox.Exists("MSG00003.TXT"));
    // The first line of a name drops out; the same name's second line stays
    // (its handled entry was blanked by the first), every kept line as read.
    EXPECT_EQ(inbox.Read("INBOX.NDX"), IndexLineFor("MSG00002", "TXT", "a\x01" "b") + "\n" + IndexLineFor("MSG00001", "TXT", "again") + "\n" + "a short line\n");
    EXPECT_EQ(inbox.run().buffers.HandledNames.count, 0u);
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(inbox.dir()))
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST(Inbox, IndexNamesAFileAlreadyGone) {
    InboxRun inbox;
    inbox.settings().MailStyleL = true;
    inbox.Write("INBOX.NDX", IndexLineFor("GONE0001", "TXT") + "\n");
    EXPECT_EQ(CollectInbox(inbox.run()), 1);  // listed without UseTime
    EmptyPool(inbox.run().buffers.InboxNames);
    inbox.settings().UseTime = true;
    EXPECT_EQ(CollectInbox(inbox.run()), 0);  // its times cannot be read
}

TEST(Inbox, UAndLTogether) {
    InboxRun inbox;
    inbox.settings().MailStyleU = true;
    inbox.settings().MailStyleL = true;
    inbox.Write("INBOX.NDX", IndexLineFor("MSG00001", "TXT") + "\n");
    inbox.Write("MSG00001.TXT", "To: a@b\n");
    EXPECT_EQ(CollectInbox(inbox.run()), 1);
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), Names{"MSG00001.TXT"});

    // One *.NOT file: INBOX.NDX is not read at all.
    inbox.Write("A1.NOT", "x\n");
    EmptyPool(inbox.run().buffers.InboxNames);
    EXPECT_EQ(CollectInbox(inbox.run()), 1);
    EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), Names{"A1.NOT"});

    // Clean-up: U, then L.
    inbox.Write("A1.UML", "x\n");
    AddName(inbox.run().buffers.HandledNames, "A1.NOT");
    AddName(inbox.run().buffers.HandledNames, "MSG00001.TXT");
    CleanInbox(inbox.run());
    EXPECT_FALSE(inbox.Exists("A1.NOT"));
    EXPECT_FALSE(inbox.Exists("A1.UML"));
    EXPECT_FALSE(inbox.Exists("MSG00001.TXT"));
    EXPECT_EQ(inbox.Read("INBOX.NDX"), "");
}

void SetTimes(const std::string& path, std::int32_t access, std::int32_t modified) {
    struct utimbuf times = {access, modified};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(Inbox, TimeFilter) {
    for (bool plain : {true, false}) {
        InboxRun inbox;
        inbox.settings().MailStyleU = !plain;
        const char* old_name = plain ? "old" : "old.NOT";
        const char* same_name = plain ? "same" : "same.NOT";
        const char* new_name = plain ? "new" : "new.NOT";
        for (const char* n : {old_name, same_name, new_name}) inbox.Write(n, "To: a@b\n");
        inbox.settings().LastLook = 1000000;
        SetTimes(inbox.Path(old_name), 999999, 2000000);  // the access time counts, not the write time
        SetTimes(inbox.Path(same_name), 1000000, 1);
        SetTimes(inbox.Path(new_name), 1000001, 1);

        // With UseTime first: reading a plain file for its To: line may
        // move its access time.
        inbox.settings().UseTime = true;
        EXPECT_EQ(CollectInbox(inbox.run()), 2);
        Names want = plain ? Names{"new", "same"} : Names{"new.NOT", "same.NOT"};
        EXPECT_EQ(InboxRun::Names(inbox.run().buffers.InboxNames), want);
        EmptyPool(inbox.run().buffers.InboxNames);
        inbox.settings().UseTime = false;
        EXPECT_EQ(CollectInbox(inbox.run()), 3);  // UseTime off: every file
    }
}

TEST(Inbox, FullListStillCounts) {
    InboxRun inbox;
    inbox.settings().MailStyleU = true;
    for (int i = 0; i < 260; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "M%04d.NOT", i);
        inbox.Write(name, "x");
    }
    EXPECT_EQ(CollectInbox(inbox.run()), 260);
    EXPECT_EQ(inbox.run().buffers.InboxNames.count, 255u);
    EXPECT_STREQ(PoolName(inbox.run().buffers.InboxNames, 254), "M0254.NOT");
}

// The toss wants the names alone: past a full list the plain files are not
// read (nor counted), and the list is the same; with UseTime every file is
// read as before, since a read may move the access time the next run uses.
TEST(Inbox, NamesOnlyReadsNoPlainFilePastAFullList) {
    InboxRun inbox;
    for (int i = 0; i < 260; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "m%04d", i);
        inbox.Write(name, "Subject: x\nTo: a@bbs.example.org\n\nbody\n");
    }
    NamePool& names = inbox.run().buffers.InboxNames;
    EXPECT_EQ(CollectInbox(inbox.run()), 260);
    Names all = InboxRun::Names(names);
    ASSERT_EQ(all.size(), 255u);

    EmptyPool(names);
    EXPECT_EQ(CollectInbox(inbox.run(), true), 255);
    EXPECT_EQ(InboxRun::Names(names), all);

    EmptyPool(names);
    inbox.settings().UseTime = true;
    inbox.settings().LastLook = 0;
    EXPECT_EQ(CollectInbox(inbox.run(), true), 260);
    EXPECT_EQ(InboxRun::Names(names), all);
}

TEST(Inbox, EmptyOrMissingFolder) {
    InboxRun inbox;
    EXPECT_EQ(CollectInbox(inbox.run()), 0);
    inbox.settings().ServerI.Assign(inbox.Path("nowhere/"));
    EXPECT_EQ(CollectInbox(inbox.run()), 0);
    inbox.settings().MailStyleL = true;
    EXPECT_EQ(CollectInbox(inbox.run()), 0);  // no INBOX.NDX: nothing, no message
}

// A handled file that cannot be removed is a warning at every verbosity;
// one that is gone already is no failure.
TEST(Inbox, DeleteThatFailsIsReported) {
    for (int verbosity : {0, 1}) {
        InboxRun inbox;
        inbox.settings().Verbosity = verbosity;
        std::filesystem::create_directory(inbox.Path("stuck"));
        AddName(inbox.run().buffers.HandledNames, "stuck");
        AddName(inbox.run().buffers.HandledNames, "missing");
        ::testing::internal::CaptureStderr();
        CleanInbox(inbox.run());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Couldn't Unlink " + inbox.Path("stuck") + "\n")
            << verbosity;
        EXPECT_TRUE(inbox.Exists("stuck"));
        EXPECT_EQ(inbox.run().buffers.HandledNames.count, 0u);
    }
}

TEST(Inbox, IndexThatCannotBeRead) {
    InboxRun inbox;
    inbox.settings().MailStyleL = true;
    inbox.settings().Verbosity = 1;
    inbox.Write("MSG00001.TXT", "To: a@b\n");
    AddName(inbox.run().buffers.HandledNames, "MSG00001.TXT");
    ::testing::internal::CaptureStderr();
    CleanInbox(inbox.run());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Couldn't Open " + inbox.Path("INBOX.NDX") +
                  " to read at end of session.\nThere are undeleted files in your Inbox.\n");
    EXPECT_TRUE(inbox.Exists("MSG00001.TXT"));  // its line could not be dropped: it stays
}

}  // namespace
}  // namespace tollpost
