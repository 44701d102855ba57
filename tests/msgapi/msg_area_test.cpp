// *.MSG areas: the folder read once into a map of numbers (stray high
// numbers, gaps, next and previous across them, names in another case),
// kept current by this handle's writes and kills; new messages linked to a
// free number and written-back messages replaced whole; a file cut at the
// read limit; INTL lines only for two given zones; and writers in several
// processes that never share a number nor lose a message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;
using msgapi_test::ScratchDir;
using Bytes = std::vector<unsigned char>;

namespace {

// A message file as another program writes it: a 190-byte header holding
// the subject, then the body and its zero.
Bytes FileOf(const std::string& subject, const std::string& body = "text\r") {
    Bytes file(190 + body.size() + 1, 0);
    std::memcpy(file.data() + 72, subject.data(), std::min<std::size_t>(subject.size(), 71));
    std::memcpy(file.data() + 190, body.data(), body.size());
    return file;
}

std::string SubjectOf(msgapi::Area* area, std::uint32_t number) {
    ReadBack r = msgapi_test::ReadWhole(area, number);
    return r.opened ? std::string(r.header.subject) : "<" + std::to_string(r.error) + ">";
}

// The numbers a walk by "next" meets from the current message (a fresh
// handle's current number is 0: the walk starts before the first).
std::vector<std::uint32_t> WalkNext(msgapi::Area* area) {
    std::vector<std::uint32_t> seen;
    while (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext)) {
        seen.push_back(msgapi::CurrentNumber(area));
        msgapi::CloseMessage(m);
        if (seen.size() > 1000) break;
    }
    return seen;
}

std::uint32_t OpenSpecial(msgapi::Area* area, std::uint32_t special) {
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, special);
    if (m == nullptr) return 0;
    msgapi::CloseMessage(m);
    return msgapi::CurrentNumber(area);
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class msgapi_msg_area : public ::testing::Test {
protected:
    void SetUp() override {
        msgapi::StartupInfo info;
        info.default_zone = 2;
        msgapi::OpenApi(info);
        std::filesystem::create_directory(area_);
    }
    void TearDown() override { msgapi::CloseApi(); }

    void Put(const std::string& name, const std::string& subject) const {
        msgapi_test::WriteFile(area_ + "/" + name, FileOf(subject));
    }
    msgapi::Area* Open() const {
        return msgapi::OpenArea(area_ + "\\", msgapi::kAreaNormal, msgapi::kKindMsg);
    }
    // The walk of a handle opened for it.
    std::vector<std::uint32_t> WalkFresh() const {
        msgapi::Area* area = Open();
        if (area == nullptr) return {};
        std::vector<std::uint32_t> seen = WalkNext(area);
        msgapi::CloseArea(area);
        return seen;
    }

    ScratchDir dir_;
    const std::string area_ = dir_ / "netmail";
};

// Numbers far apart, names in other cases, and names that are no message
// files, all from one read of the folder.
TEST_F(msgapi_msg_area, FolderReadOnceIntoNumbers) {
    Put("2.msg", "two");
    Put("3.MSG", "three");
    Put("7.Msg", "seven");
    Put("20000.msg", "stray");
    Put("0009.msg", "leading zero");
    Put("4294967293.msg", "special number");
    Put("notes.msg", "no number");
    Put("3.msg", "three again");  // the same number twice: the lower-case name opens
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(20000u, msgapi::HighestNumber(area));
    EXPECT_EQ(4u, msgapi::MessageCount(area));
    EXPECT_EQ((std::vector<std::uint32_t>{2, 3, 7, 20000}), WalkNext(area));
    EXPECT_EQ("three again", SubjectOf(area, 3));
    EXPECT_EQ("seven", SubjectOf(area, 7));
    EXPECT_EQ("stray", SubjectOf(area, 20000));
    for (std::uint32_t missing : {1u, 4u, 9u, 8000u, 20001u}) {
        ReadBack r = msgapi_test::ReadWhole(area, missing);
        EXPECT_FALSE(r.opened) << missing;
        EXPECT_EQ(msgapi::kErrNoEntry, r.error) << missing;
    }
    // Numbers are looked up in the map, not in the folder: a file that
    // another program adds later, in any case, is not seen by this handle.
    Put("4.MSG", "late");
    EXPECT_FALSE(msgapi_test::ReadWhole(area, 4).opened);
    EXPECT_EQ(4u, msgapi::MessageCount(area));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// "Next" and "previous" go from the message last opened to the nearest
// number that exists, also from a number whose message was killed.
TEST_F(msgapi_msg_area, NextAndPreviousAcrossGaps) {
    for (int n : {2, 5, 6, 40, 900}) Put(std::to_string(n) + ".msg", "m" + std::to_string(n));
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(0u, OpenSpecial(area, msgapi::kMsgPrevious));  // before the first: none
    EXPECT_EQ(2u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ(5u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ(2u, OpenSpecial(area, msgapi::kMsgPrevious));
    EXPECT_EQ(0u, OpenSpecial(area, msgapi::kMsgPrevious));
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    EXPECT_EQ(2u, msgapi::CurrentNumber(area));  // a failed step stays put

    EXPECT_EQ("m40", SubjectOf(area, 40));
    EXPECT_EQ(40u, msgapi::CurrentNumber(area));
    EXPECT_EQ(0, msgapi::KillMessage(area, msgapi::kMsgCurrent));
    EXPECT_EQ(900u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ(6u, OpenSpecial(area, msgapi::kMsgPrevious));
    EXPECT_EQ(900u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ(0u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ((std::vector<std::string>{"2.msg", "5.msg", "6.msg", "900.msg"}), Entries(area_));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// The map follows this handle's kills and new messages: the highest number,
// the count, the walk and the number of the next new message.
TEST_F(msgapi_msg_area, KillsAndNewMessagesKeepTheMapRight) {
    for (int n : {1, 2, 10}) Put(std::to_string(n) + ".msg", "m" + std::to_string(n));
    Put("10.MSG", "m10 in capitals");
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    Piece p{msgapi_test::MakeHeader("A", "B", "new"), std::string("new text\r") + '\0', "", 0};
    EXPECT_EQ(11u, msgapi_test::WriteNew(area, p));
    EXPECT_EQ(11u, msgapi::HighestNumber(area));
    EXPECT_EQ(4u, msgapi::MessageCount(area));
    EXPECT_EQ("new", SubjectOf(area, 11));

    // Killing 10 takes both of its names.
    EXPECT_EQ(0, msgapi::KillMessage(area, 10));
    EXPECT_EQ(-1, msgapi::KillMessage(area, 10));
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    EXPECT_EQ(0, msgapi::KillMessage(area, 11));
    EXPECT_EQ(2u, msgapi::HighestNumber(area));
    EXPECT_EQ(2u, msgapi::MessageCount(area));
    EXPECT_EQ(3u, msgapi_test::WriteNew(area, p));
    EXPECT_EQ(3u, msgapi::HighestNumber(area));
    EXPECT_EQ(0u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ(2u, OpenSpecial(area, msgapi::kMsgPrevious));
    EXPECT_EQ(3u, OpenSpecial(area, msgapi::kMsgNext));
    EXPECT_EQ((std::vector<std::string>{"1.msg", "2.msg", "3.msg"}), Entries(area_));

    // A new message closed without a write leaves no file and no number.
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(4u, msgapi::CurrentNumber(area));
    EXPECT_EQ(0, msgapi::CloseMessage(m));
    EXPECT_EQ(3u, msgapi::HighestNumber(area));
    EXPECT_EQ((std::vector<std::string>{"1.msg", "2.msg", "3.msg"}), Entries(area_));
    EXPECT_EQ(0, msgapi::CloseArea(area));

    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3}), WalkFresh());
}

// A number another writer took since the open moves the new message on;
// the message found there joins the map.
TEST_F(msgapi_msg_area, NewMessageTakesTheNextFreeNumber) {
    Put("1.msg", "one");
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(2u, msgapi::CurrentNumber(area));
    EXPECT_EQ((std::vector<std::string>{"1.msg"}),
              [&] {  // nothing under a message name until the write
                  std::vector<std::string> names;
                  for (const std::string& name : Entries(area_))
                      if (name[0] != '.') names.push_back(name);
                  return names;
              }());
    Put("2.msg", "other writer");
    Put("3.msg", "other writer too");
    msgapi::Header h = msgapi_test::MakeHeader("A", "B", "mine");
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, "x\r", 3, 3, 0, nullptr));
    EXPECT_EQ(4u, msgapi::CurrentNumber(area));
    EXPECT_EQ(0, msgapi::CloseMessage(m));
    EXPECT_EQ("other writer", SubjectOf(area, 2));
    EXPECT_EQ("other writer too", SubjectOf(area, 3));
    EXPECT_EQ("mine", SubjectOf(area, 4));
    EXPECT_EQ(4u, msgapi::MessageCount(area));
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4}), WalkFresh());
    EXPECT_EQ((std::vector<std::string>{"1.msg", "2.msg", "3.msg", "4.msg"}), Entries(area_));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// Two handles of one process creating messages turn about: each message
// gets its own number.
TEST_F(msgapi_msg_area, TwoHandlesNeverShareANumber) {
    msgapi::Area* a = Open();
    msgapi::Area* b = Open();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::set<std::uint32_t> numbers;
    for (int i = 0; i < 10; ++i) {
        msgapi::Area* area = i % 2 ? a : b;
        Piece p{msgapi_test::MakeHeader("A", "B", "message " + std::to_string(i)), "t", "", 0};
        std::uint32_t n = msgapi_test::WriteNew(area, p);
        ASSERT_NE(0u, n);
        EXPECT_TRUE(numbers.insert(n).second) << n;
    }
    EXPECT_EQ(0, msgapi::CloseArea(a));
    EXPECT_EQ(0, msgapi::CloseArea(b));
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(10u, msgapi::MessageCount(area));
    EXPECT_EQ(10u, msgapi::HighestNumber(area));
    for (std::uint32_t n = 1; n <= 10; ++n)
        EXPECT_EQ(0u, std::string(msgapi_test::ReadWhole(area, n).header.subject).find("message "));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// A header written back replaces the file whole: a reader that holds the
// old file keeps reading the old one, and no temporary file stays.
TEST_F(msgapi_msg_area, HeaderWriteBackReplacesTheFile) {
    Put("5.MSG", "before");
    const std::string path = area_ + "/5.MSG";
    struct stat before {};
    ASSERT_EQ(0, ::stat(path.c_str(), &before));
    FILE* reader = std::fopen(path.c_str(), "rb");
    ASSERT_NE(reader, nullptr);

    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 5);
    ASSERT_NE(m, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    std::strcpy(h.subject, "after");
    h.attr |= msgapi::kAttrSent;
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    EXPECT_EQ(0, msgapi::CloseMessage(m));
    EXPECT_EQ(0, msgapi::CloseArea(area));

    char old_subject[8] = {};
    ASSERT_EQ(0, std::fseek(reader, 72, SEEK_SET));
    ASSERT_EQ(sizeof old_subject, std::fread(old_subject, 1, sizeof old_subject, reader));
    std::fclose(reader);
    EXPECT_STREQ("before", old_subject);
    struct stat after {};
    ASSERT_EQ(0, ::stat(path.c_str(), &after));
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ((std::vector<std::string>{"5.MSG"}), Entries(area_));
    Bytes file = msgapi_test::ReadFile(path);
    Bytes want = FileOf("after");
    want[186] = msgapi::kAttrSent;
    EXPECT_EQ(want, file);
}

// A file longer than the read limit opens with what fits; a header written
// back keeps the whole file, and a text write is refused.
TEST_F(msgapi_msg_area, FileCutAtTheReadLimit) {
    std::string body = "\x01PID: other\r";
    while (body.size() < msgapi::kMsgFileLimit + 5000) body += "a long line of text\r";
    Bytes original = FileOf("huge", body);
    msgapi_test::WriteFile(area_ + "/1.msg", original);
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    ReadBack r = msgapi_test::ReadWhole(area, 1);
    ASSERT_TRUE(r.opened);
    EXPECT_EQ(std::string("\x01PID: other") + '\0', r.control);
    const std::size_t fits = msgapi::kMsgFileLimit - 190 - 12;  // the text that fits, then a zero
    ASSERT_EQ(fits + 1, r.text.size());
    EXPECT_EQ(body.substr(12, fits), r.text.substr(0, fits));

    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fits + 1, msgapi::TextLength(m));
    EXPECT_EQ(-1, msgapi::WriteMessage(m, true, nullptr, "more", 4, 4, 0, nullptr));
    EXPECT_EQ(msgapi::kErrTooBig, msgapi::LastError());
    msgapi::Header h;
    msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr);
    h.attr = msgapi::kAttrSent;
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    EXPECT_EQ(0, msgapi::CloseMessage(m));
    EXPECT_EQ(0, msgapi::CloseArea(area));

    Bytes want = original;
    want[186] = msgapi::kAttrSent;
    Bytes file = msgapi_test::ReadFile(area_ + "/1.msg");
    ASSERT_EQ(want.size(), file.size());
    EXPECT_TRUE(want == file);
}

// Zone 0 is no address: an INTL line is written only when both zones are
// given; without one a reader gets the default zone.
TEST_F(msgapi_msg_area, IntlLineOnlyForTwoZones) {
    struct Case {
        msgapi::Address orig, dest;
        const char* body;  // the file after its header
        std::uint16_t read_orig_zone, read_dest_zone;
    } cases[] = {
        {{1, 2, 3, 0}, {3, 4, 5, 0}, "\x01INTL 3:4/5 1:2/3\rt\r", 1, 3},
        {{0, 2, 3, 0}, {3, 4, 5, 0}, "t\r", 2, 2},
        {{1, 2, 3, 0}, {0, 4, 5, 0}, "t\r", 2, 2},
        {{0, 0, 0, 0}, {0, 0, 0, 7}, "\x01TOPT 7\rt\r", 2, 2},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, "t\r", 2, 2},
    };
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    std::uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Piece p{msgapi_test::MakeHeader("A", "B", "zones"), std::string("t\r") + '\0', "", 0};
        p.header.orig = c.orig;
        p.header.dest = c.dest;
        ASSERT_EQ(++n, msgapi_test::WriteNew(area, p));
        Bytes file = msgapi_test::ReadFile(area_ + "/" + std::to_string(n) + ".msg");
        EXPECT_EQ(std::string(c.body) + '\0', std::string(file.begin() + 190, file.end()));
        ReadBack r = msgapi_test::ReadWhole(area, n);
        EXPECT_EQ(c.read_orig_zone, r.header.orig.zone);
        EXPECT_EQ(c.read_dest_zone, r.header.dest.zone);
    }
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

// Writers in several processes, each with a handle opened before any of
// them wrote (so every map is out of date at once), create messages at
// the same time: every message is there once, under a number of its own,
// and no temporary file is left.
TEST_F(msgapi_msg_area, ForkedWritersNeverShareANumber) {
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    std::vector<pid_t> children;
    int ready[2], opened[2];
    ASSERT_EQ(0, ::pipe(ready));
    ASSERT_EQ(0, ::pipe(opened));
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[1]);
            ::close(opened[0]);
            msgapi::Area* area = Open();
            char go = 'o';
            if (area == nullptr || ::write(opened[1], &go, 1) != 1) _exit(9);
            if (::read(ready[0], &go, 1) != 0) _exit(10);  // waits for the start
            for (int i = 0; i < kEach; ++i) {
                Piece p{msgapi_test::MakeHeader("W", "All", std::to_string(w) + "/" + std::to_string(i)),
                        "text of " + std::to_string(w) + "/" + std::to_string(i) + "\r", "", 0};
                if (msgapi_test::WriteNew(area, p) == 0) _exit(11);
            }
            _exit(msgapi::CloseArea(area) == 0 ? 0 : 12);
        }
        children.push_back(pid);
    }
    // Every child has opened its area before any writes: closing the pipe
    // starts them all.
    ::close(ready[0]);
    ::close(opened[1]);
    char byte;
    for (int w = 0; w < kWriters; ++w) ASSERT_EQ(1, ::read(opened[0], &byte, 1));
    ::close(opened[0]);
    ::close(ready[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "child " << pid;
    }

    std::vector<std::string> names = Entries(area_);
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kEach), names.size());
    for (const std::string& name : names) EXPECT_NE('.', name[0]) << name;
    msgapi::Area* area = Open();
    ASSERT_NE(area, nullptr);
    std::set<std::string> subjects;
    for (std::uint32_t n : WalkNext(area)) {
        ReadBack r = msgapi_test::ReadWhole(area, n);
        ASSERT_TRUE(r.opened) << n;
        std::string subject = r.header.subject;
        EXPECT_TRUE(subjects.insert(subject).second) << subject;
        EXPECT_EQ("text of " + subject + "\r" + std::string(1, '\0'), r.text);
    }
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kEach), subjects.size());
    EXPECT_EQ(static_cast<std::uint32_t>(kWriters * kEach), msgapi::HighestNumber(area));
    EXPECT_EQ(0, msgapi::CloseArea(area));
}

}  // namespace
