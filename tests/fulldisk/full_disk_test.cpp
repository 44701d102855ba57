// A full disk: the toss and the outbound scan run out of room part way,
// under a limit on the size of the files the run may write (which works
// without root) or on a small file system of its own (a tmpfs mounted in a
// mount namespace of the test; skipped with a message where that cannot be
// done).
//
// Each runs on Squish and on JAM areas. The toss reports the failure and ends (exit code 252, mail left for the
// next run, or 255 when the message base itself failed); no inbox mail is
// removed whose messages were not all written, the area stays sound, and
// the next run with room tosses the rest: then every message stands in the
// area once (the record of served mail holds the recipients of the mails
// that stay, or the next run finds what the full run wrote), a third run
// adds none, and every attachment of a mail that left is whole in FileA.
// The outbound scan reports the
// failure; a message is marked sent only when a whole copy of it was handed
// over (taken by sendmail, or standing whole in the queue), the queue holds
// no partial entry, and the next run with room sends the rest.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/gateway_run.h"
#include "tests/msgapi/support.h"

namespace {

using namespace gateway_test;

constexpr int kMails = 30;

std::string Name(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

enum class Limit { FileSize, SmallFileSystem };

// Where the run works, and how its room is cut.
class Room {
public:
    explicit Room(Limit limit) : limit_(limit) {}
    ~Room() {
        if (mounted_) ::umount2(w_.path().c_str(), MNT_DETACH);
    }

    // False (with the reason) when the small file system cannot be had.
    bool Prepare(std::string* why) {
        if (limit_ == Limit::FileSize) return true;
        // A mount namespace of this test process: the mount goes with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *why = "no mount namespace here (not root?)";
            return false;
        }
        if (::mount("tmpfs", w_.path().c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0) {
            *why = "a tmpfs cannot be mounted here";
            return false;
        }
        mounted_ = true;
        return true;
    }

    // Leaves `bytes` free on the small file system (a filler file takes the
    // rest), or sets the file-size limit of the next run to `bytes` more
    // than the largest file the run will grow (`grows`).
    void Cut(long long bytes, const std::string& grows) {
        if (limit_ == Limit::FileSize) {
            struct stat st {};
            long long size = ::stat((w_ / grows).c_str(), &st) == 0 ? st.st_size : 0;
            file_limit_ = size + bytes;
            return;
        }
        struct statvfs fs {};
        ASSERT_EQ(0, ::statvfs(w_.path().c_str(), &fs));
        long long free = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
        ASSERT_GT(free, bytes);
        w_.Write("filler", std::string(static_cast<std::size_t>(free - bytes), 'f'));
    }
    // Room again for the next run.
    void Free() {
        file_limit_ = 0;
        std::remove((w_ / "filler").c_str());
    }

    RunResult Tollpost(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh"};
        if (file_limit_ > 0)
            for (std::string a : {std::string("/usr/bin/prlimit"),
                                  "--fsize=" + std::to_string(file_limit_) + ":" + std::to_string(file_limit_)})
                argv.push_back(a);
        argv.push_back(BinDir() + "/tollpost");
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, w_.path(), GatewayEnvironment(w_));
    }

    const Workspace& w() const { return w_; }

private:
    Limit limit_;
    Workspace w_;
    bool mounted_ = false;
    long long file_limit_ = 0;
};

std::string Describe(Limit limit) { return limit == Limit::FileSize ? "file-size limit" : "small file system"; }

void ExpectSound(const Workspace& w, const AreaKind& kind, const std::string& when,
                 const std::string& area = "msg/email") {
    std::vector<std::string> problems = kind.kind == kJamArea.kind ? msgapi_test::CheckJam(w / area)
                                                                    : msgapi_test::CheckSquish(w / area);
    EXPECT_TRUE(problems.empty()) << when << ", " << area << ": " << problems.front();
    std::vector<StoredMessage> messages;
    EXPECT_TRUE(ReadArea(w / area, kind.kind, &messages)) << when << ", " << area << ": a message does not read";
}

// The file of the area that grows most with each message.
std::string GrowingFile(const AreaKind& kind) {
    return kind.kind == kJamArea.kind ? "msg/email.jdt" : "msg/email.sqd";
}

// ---- The toss ----

// Mails with a recipient the BBS does not have stay in the inbox for good,
// their known recipient served; some mails carry a uuencoded attachment.
bool Stays(int i) { return i % 7 == 0; }
bool Attached(int i) { return i % 5 == 0; }
std::string AttachmentBytes(int i) {
    std::string bytes;
    for (int b = 0; b < 2000 + 10 * i; ++b) bytes += static_cast<char>((b * 13 + i) & 0xFF);
    return bytes;
}

void MakeToss(const Workspace& w, const AreaKind& kind) {
    // Two areas, which the mails take in turn: each area's session ends
    // when the next mail goes to the other one, so some of the mail is in
    // the areas when the room runs out.
    const std::string mark = kind.mark;
    w.Write("Tollpost.Cfg", "ServerI = inbox\nFileA = files\nEmailA = msg/email " + mark + "\nUserF = users\n" +
                                "Accept bbs.example msg/email " + mark + "\nAccept lists.example msg/lists " + mark +
                                "\nMyA = 2:250/1\nMyDom = bbs.example\nMyOrg = Example BBS\nLogF = .\n");
    std::string users;
    for (int u = 1; u <= kMails; ++u) users += Name("User %03d\n", u);
    w.Write("users/userfile", users);
    w.MakeFolder("files");
    ASSERT_TRUE(CreateArea(w / "msg/email", kind.kind));
    ASSERT_TRUE(CreateArea(w / "msg/lists", kind.kind));
    // The state database with its tables, as earlier runs leave it: a mail
    // that names no recipient makes the toss open the record.
    w.Write("inbox/000.prepare", "To:\n\nNobody.\n");
    RunResult prepared = RunProgram({BinDir() + "/tollpost", "-in"}, w.path(), GatewayEnvironment(w));
    ASSERT_EQ(0, prepared.code) << prepared.err;
    ASSERT_TRUE(w.Exists("Tollpost.Db"));
    std::remove((w / "inbox/000.prepare").c_str());
    for (int i = 1; i <= kMails; ++i) {
        const char* domain = i % 2 == 0 ? "lists.example" : "bbs.example";
        std::string to = Name("user_%03d@", i) + domain;
        if (Stays(i)) to += Name(", nobody_%03d@", i) + domain;
        std::string mail = Name("From: sender%03d@example.com\n", i) + "To: " + to + "\n" +
                           Name("Subject: Mail %03d\n\n", i);
        // A JAM area keeps the texts alone in its .jdt: longer mails fill it
        // as far as the headers and texts fill a Squish area's .sqd.
        const int lines = kind.kind == kJamArea.kind ? 60 : 40;
        for (int line = 0; line < lines; ++line) mail += Name("mail %03d: a line of its body, of some length.\n", i);
        mail += Name("end of mail %03d\n", i);
        if (Attached(i)) mail += UuencodedBlock(Name("file%03d.bin", i), AttachmentBytes(i));
        w.Write(Name("inbox/%03d.mail", i), mail);
    }
}

// The messages of both areas.
std::vector<StoredMessage> AllMessages(const Workspace& w, const AreaKind& kind) {
    std::vector<StoredMessage> messages, lists;
    ReadArea(w / "msg/email", kind.kind, &messages);
    ReadArea(w / "msg/lists", kind.kind, &lists);
    messages.insert(messages.end(), lists.begin(), lists.end());
    return messages;
}

// How often each mail's message stands in the areas.
std::map<int, int> TossedCount(const Workspace& w, const AreaKind& kind) {
    std::vector<StoredMessage> messages = AllMessages(w, kind);
    std::map<int, int> count;
    for (const StoredMessage& m : messages) {
        int i = 0;
        if ((std::sscanf(m.subject.c_str(), "Mail %d", &i) == 1 ||
             std::sscanf(m.subject.c_str(), "file%d.bin", &i) == 1) &&
            m.to == Name("User %03d", i))
            ++count[i];
    }
    return count;
}

void ExpectEachOnce(const Workspace& w, const AreaKind& kind, const std::string& when) {
    std::map<int, int> count = TossedCount(w, kind);
    for (int i = 1; i <= kMails; ++i) {
        EXPECT_EQ(1, count[i]) << when << ": mail " << i;
        EXPECT_EQ(Stays(i), w.Exists(Name("inbox/%03d.mail", i))) << when << ": mail " << i;
        if (Attached(i) && !Stays(i)) {
            EXPECT_EQ(AttachmentBytes(i), w.Read(Name("files/file%03d.bin", i))) << when << ": mail " << i;
        }
    }
}

// The mails whose message stands whole in the area.
std::set<int> Tossed(const Workspace& w, const AreaKind& kind) {
    std::vector<StoredMessage> messages = AllMessages(w, kind);
    std::set<int> tossed;
    for (const StoredMessage& m : messages) {
        int i = 0;
        if ((std::sscanf(m.subject.c_str(), "Mail %d", &i) == 1 ||
             std::sscanf(m.subject.c_str(), "file%d.bin", &i) == 1) &&
            m.to == Name("User %03d", i) && m.text.find(Name("end of mail %03d", i)) != std::string::npos)
            tossed.insert(i);
    }
    return tossed;
}

struct TossCase {
    Limit limit;
    AreaKind kind;
};

void PrintTo(const TossCase& c, std::ostream* out) { *out << c.kind.name << " under a " << Describe(c.limit); }

class FullDiskToss : public ::testing::TestWithParam<TossCase> {};

TEST_P(FullDiskToss, MailStaysInTheInboxUntilItsMessagesAreWritten) {
    const AreaKind kind = GetParam().kind;
    Room room(GetParam().limit);
    std::string why;
    if (!room.Prepare(&why)) GTEST_SKIP() << "skipped: " << why;
    const Workspace& w = room.w();
    MakeToss(w, kind);
    // Room for the state database (its shared-memory index alone takes
    // 32 KB) and a part of the mail: under the file-size limit, each area
    // would hold its half of the mail in a file of some 36 KB (a JAM
    // area's .jdt some 42 KB), and a file of 34 KB still holds the index.
    room.Cut((GetParam().limit == Limit::FileSize ? 34 : 56) * 1024, GrowingFile(kind));
    std::string when = std::string(kind.name) + " under a " + Describe(GetParam().limit);

    RunResult full = room.Tollpost({"-in", "-l"});
    EXPECT_TRUE(full.code == 252 || full.code == 255) << when << ": " << full.code << full.err;
    EXPECT_NE("", full.err) << when << ": the failure is not reported";
    ExpectSound(w, kind, when);
    ExpectSound(w, kind, when, "msg/lists");
    std::set<int> tossed = Tossed(w, kind);
    int waiting = 0;
    for (int i = 1; i <= kMails; ++i) {
        bool in_inbox = w.Exists(Name("inbox/%03d.mail", i));
        waiting += in_inbox;
        if (!in_inbox) {
            EXPECT_TRUE(tossed.count(i)) << when << ": mail " << i << " left the inbox unwritten";
        }
    }
    EXPECT_GT(waiting, 0) << when << ": the limit left room for every mail";

    room.Free();
    RunResult next = room.Tollpost({"-in", "-l"});
    ASSERT_EQ(0, next.code) << next.err;
    ExpectSound(w, kind, "with room again");
    ExpectSound(w, kind, "with room again", "msg/lists");
    EXPECT_EQ(static_cast<std::size_t>(kMails), Tossed(w, kind).size());
    ExpectEachOnce(w, kind, "with room again");
    RunResult third = room.Tollpost({"-in", "-l"});
    ASSERT_EQ(0, third.code) << third.err;
    ExpectEachOnce(w, kind, "after a third run");
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskToss,
                         ::testing::Values(TossCase{Limit::FileSize, kSquishArea},
                                           TossCase{Limit::SmallFileSystem, kSquishArea},
                                           TossCase{Limit::FileSize, kJamArea},
                                           TossCase{Limit::SmallFileSystem, kJamArea}),
                         [](const ::testing::TestParamInfo<TossCase>& info) {
                             return std::string(info.param.kind.kind == kJamArea.kind ? "Jam" : "") +
                                    (info.param.limit == Limit::FileSize ? "FileSizeLimit" : "SmallFileSystem");
                         });

// ---- The outbound scan ----

std::string NoteEnd(int i) { return Name("end of note %03d", i); }

void MakeScan(const Workspace& w, const AreaKind& kind, bool queue) {
    w.Write("Tollpost.Cfg", std::string("Scan bbs.example msg/email ") + kind.mark +
                                "\nUserF = users\nLogF = .\nMyA = 2:250/1\nMyDom = bbs.example\nMyOrg = Example BBS\n" +
                                (queue ? "Send = queue\nServerO = queue\n" : ""));
    std::string users;
    for (int u = 1; u <= kMails; ++u) users += Name("User %03d\n", u);
    w.Write("users/userfile", users);
    w.MakeFolder("queue");
    w.MakeFolder("sent");
    InstallRecordingSendmail(w);
    ASSERT_TRUE(CreateArea(w / "msg/email", kind.kind));
    for (int i = 1; i <= kMails; ++i) {
        std::string text;
        for (int line = 0; line < 60; ++line) text += "a line of the note, of some length, and more.\r";
        text += NoteEnd(i) + "\r";
        ASSERT_TRUE(PostMessage(w / "msg/email", kind.kind, Name("User %03d", i), Name("friend%03d@example.org", i),
                                Name("Note %03d", i), text, kAttrPrivate | kAttrLocal));
    }
}

// Whole copies handed over, by note; and the queue's entries checked.
std::map<int, int> HandedOver(const Workspace& w, bool queue, const std::string& when) {
    HandOver handed = ReadHandOver(w, queue, kMails, NoteEnd);
    for (const std::string& problem : handed.problems) ADD_FAILURE() << when << ": " << problem;
    return handed.copies;
}

int ExpectOnlySentWereHandedOver(const Workspace& w, const AreaKind& kind, bool queue, const std::string& when) {
    std::vector<StoredMessage> messages;
    EXPECT_TRUE(ReadArea(w / "msg/email", kind.kind, &messages)) << when;
    std::map<int, int> copies = HandedOver(w, queue, when);
    int sent = 0;
    for (const StoredMessage& m : messages) {
        int i = 0;
        std::sscanf(m.subject.c_str(), "Note %d", &i);
        if (!(m.attr & kAttrSent)) continue;
        ++sent;
        EXPECT_GE(copies[i], 1) << when << ": note " << i << " is marked sent, but no whole copy went out";
    }
    return sent;
}

struct ScanCase {
    Limit limit;
    bool queue;
    AreaKind kind = kSquishArea;
};

class FullDiskScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FullDiskScan, MessagesThatCouldNotBeWrittenStayUnsent) {
    const bool queue = GetParam().queue;
    const AreaKind kind = GetParam().kind;
    Room room(GetParam().limit);
    std::string why;
    if (!room.Prepare(&why)) GTEST_SKIP() << "skipped: " << why;
    const Workspace& w = room.w();
    MakeScan(w, kind, queue);
    // Room for the work file's first few copies and no more.
    room.Cut(10 * 1024, "nothing");
    std::string when = std::string(kind.name) + ", " + (queue ? "queue" : "pipe") + " under a " +
                       Describe(GetParam().limit);

    RunResult full = room.Tollpost({"-out", "-l"});
    EXPECT_EQ(252, full.code) << when << ": " << full.err;  // mail left for the next run
    EXPECT_NE("", full.err) << when << ": the failure is not reported";
    ExpectSound(w, kind, when);
    EXPECT_LT(ExpectOnlySentWereHandedOver(w, kind, queue, when), kMails) << when << ": every message went out";

    room.Free();
    RunResult next = room.Tollpost({"-out", "-l"});
    ASSERT_EQ(0, next.code) << next.err;
    ExpectSound(w, kind, "with room again");
    EXPECT_EQ(kMails, ExpectOnlySentWereHandedOver(w, kind, queue, when + ", with room again"));
}

void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << c.kind.name << ", " << (c.queue ? "queue" : "pipe") << " under a " << Describe(c.limit);
}

INSTANTIATE_TEST_SUITE_P(Limits, FullDiskScan,
                         ::testing::Values(ScanCase{Limit::FileSize, false}, ScanCase{Limit::FileSize, true},
                                           ScanCase{Limit::SmallFileSystem, false},
                                           ScanCase{Limit::SmallFileSystem, true},
                                           ScanCase{Limit::FileSize, false, kJamArea},
                                           ScanCase{Limit::FileSize, true, kJamArea},
                                           ScanCase{Limit::SmallFileSystem, false, kJamArea},
                                           ScanCase{Limit::SmallFileSystem, true, kJamArea}),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                             return std::string(info.param.kind.kind == kJamArea.kind ? "Jam" : "") +
                                    (info.param.queue ? "Queue" : "Pipe") +
                                    (info.param.limit == Limit::FileSize ? "FileSizeLimit" : "SmallFileSystem");
                         });

}  // namespace
