// Hostile input from outside: odd inbox names, symbolic links standing in
// the folders the gateway writes and reads (TempDir, ServerO, FileA, the
// inbox), a FIFO and a device in the inbox, and a mail of 100 MB.
//
// Beside each installation stands a folder outside/ that the gateway has
// no business with: its files hold a mail for a BBS user and a marker. After
// every run they must be there unchanged, their marker must not have reached
// the area, FileA or the queue, and the run must have ended on its own
// within its time (the gateway never blocks).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/crash/gateway_run.h"
#include "tests/msgapi/support.h"

namespace fs = std::filesystem;

namespace {

using namespace gateway_test;

constexpr char kSecret[] = "SECRET-OUTSIDE-7c41";

std::string Name(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

std::string Mail(int user, const std::string& subject, const std::string& body) {
    return "From: sender@example.com\n" + Name("To: user_%03d@bbs.example\n", user) +
           "Subject: " + subject + "\n\n" + body;
}

// An installation for both directions, and the files outside it.
struct Installation {
    Workspace w;
    std::vector<std::string> outside;  // names in outside/

    explicit Installation(const std::string& extra_config = "") {
        w.Write("Tollpost.Cfg", "ServerI = inbox\nServerO = queue\nFileA = files\nEmailA = msg/email $\n"
                                "Scan bbs.example msg/email $\nUserF = users\nMyA = 2:250/1\n"
                                "MyDom = bbs.example\nMyOrg = Example BBS\nLogF = .\n" + extra_config);
        std::string users;
        for (int u = 1; u <= 9; ++u) users += Name("User %03d\n", u);
        w.Write("users/userfile", users);
        for (const char* folder : {"inbox", "queue", "files", "tmp", "etc"}) w.MakeFolder(folder);
        EXPECT_TRUE(CreateSquishArea(w / "msg/email"));
        InstallRecordingSendmail(w);
        Outside("secret.mail", Mail(1, "stolen", std::string(kSecret) + "\n"));
        Outside("qfSECRET", std::string("P1000\nT0\nDdfSECRET\nS<") + kSecret + "@outside>\nR<x@y>\n.\n");
        Outside("victim", std::string("do not touch ") + kSecret + "\n");
    }

    void Outside(const std::string& name, const std::string& bytes) {
        w.Write("outside/" + name, bytes);
        outside.push_back(name);
        snapshot.push_back(bytes);
    }
    std::string OutsidePath(const std::string& name) const { return w / ("outside/" + name); }
    void Link(const std::string& name, const std::string& target) const {
        fs::create_symlink(target, w / name);
    }

    RunResult Run(const std::vector<std::string>& args, int seconds = 60) const {
        std::vector<std::string> argv = {BinDir() + "/tollpost"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, w.path(), GatewayEnvironment(w), seconds);
    }

    // Nothing outside was written, removed or carried into the gateway's folders.
    void ExpectOutsideUntouched(const std::string& when) const {
        for (std::size_t i = 0; i < outside.size(); ++i) {
            EXPECT_TRUE(w.Exists("outside/" + outside[i])) << when << ": outside/" << outside[i] << " removed";
            EXPECT_EQ(snapshot[i], w.Read("outside/" + outside[i])) << when << ": outside/" << outside[i] << " changed";
        }
        std::vector<StoredMessage> messages;
        EXPECT_TRUE(ReadSquishArea(w / "msg/email", &messages)) << when;
        for (const StoredMessage& m : messages)
            EXPECT_EQ(std::string::npos, m.text.find(kSecret)) << when << ": a file outside was tossed";
        for (const char* folder : {"files", "queue", "sent"})
            for (const std::string& name : w.List(folder)) {
                std::error_code ec;
                if (fs::is_symlink(w / (std::string(folder) + "/" + name), ec)) continue;
                EXPECT_EQ(std::string::npos, w.Read(std::string(folder) + "/" + name).find(kSecret))
                    << when << ": a file outside reached " << folder << "/" << name;
            }
        std::vector<std::string> problems = msgapi_test::CheckSquish(w / "msg/email");
        EXPECT_TRUE(problems.empty()) << when << ": " << problems.front();
    }

    std::vector<StoredMessage> Messages() const {
        std::vector<StoredMessage> messages;
        ReadSquishArea(w / "msg/email", &messages);
        return messages;
    }

private:
    std::vector<std::string> snapshot;
};

bool Tossed(const Installation& in, const std::string& subject) {
    for (const StoredMessage& m : in.Messages())
        if (m.subject == subject) return true;
    return false;
}

void ExpectEnded(const RunResult& r, const std::string& when) {
    EXPECT_FALSE(r.timedOut) << when << ": the run did not end (blocked)";
    EXPECT_EQ(0, r.signal) << when << ": ended by signal " << r.signal << "\n" << r.err;
}

// ---- Names ----

TEST(HostileInput, OddInboxNamesAreMailLikeAnyOther) {
    Installation in;
    std::string long_name(255, 'n');
    in.w.Write("inbox/new\nline.mail", Mail(1, "newline", "body\n"));
    in.w.Write("inbox/" + long_name, Mail(2, "long name", "body\n"));
    in.w.Write("inbox/-rf", Mail(3, "dash", "body\n"));
    in.w.Write("inbox/ * ?.mail", Mail(4, "wildcards", "body\n"));
    RunResult r = in.Run({"-in"});
    ExpectEnded(r, "odd names");
    EXPECT_EQ(0, r.code) << r.err;
    for (const char* subject : {"newline", "long name", "dash", "wildcards"})
        EXPECT_TRUE(Tossed(in, subject)) << subject;
    EXPECT_TRUE(in.w.List("inbox").empty());
    in.ExpectOutsideUntouched("odd names");
}

TEST(HostileInput, AnIndexLineNamingAFileOutsideTheInboxIsPassedOver) {
    Installation in("MailStyle = L\n");
    // Fields 3 and 4 of each line name the file: "../outsi" "de/" and the like.
    auto line = [](const std::string& name8, const std::string& ext3) {
        std::string l(79, ' ');
        l.replace(27, 8, name8);
        l.replace(36, 3, ext3);
        return l + "\x01" "x\n";
    };
    in.w.Write("inbox/INBOX.NDX", line("../outsi", "de/") + line("..", "") + line("/etc/pas", "swd") +
                                      line("GOOD0001", "MAI"));
    in.w.Write("inbox/GOOD0001.MAI", Mail(1, "good", "body\n"));
    RunResult r = in.Run({"-in"});
    ExpectEnded(r, "index names");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Tossed(in, "good"));
    in.ExpectOutsideUntouched("index names");
}

TEST(HostileInput, TheLongestNamesInTheLongestInboxPath) {
    // An inbox folder as long as a configuration line lets it be (a line
    // is read in pieces of 127 characters), and names of the 255 characters
    // a file name can have here: the whole path fits the gateway's inbox
    // path, and the mail is tossed like any other.
    Installation in;
    std::string deep = "inbox";
    while (10 + in.w.path().size() + 1 + deep.size() + 11 <= 126) deep += "/" + std::string(10, 'd');
    in.w.Write("Tollpost.Cfg", in.w.Read("Tollpost.Cfg") + "ServerI = " + in.w.path() + "/" + deep + "\n");
    in.w.Write(deep + "/" + std::string(255, 'm'), Mail(1, "longest", "body\n"));
    in.w.Write(deep + "/" + std::string(254, 'm') + "\n", Mail(2, "longest with a newline", "body\n"));
    RunResult r = in.Run({"-in"});
    ExpectEnded(r, "long path");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Tossed(in, "longest"));
    EXPECT_TRUE(Tossed(in, "longest with a newline"));
    EXPECT_TRUE(in.w.List(deep).empty());
    in.ExpectOutsideUntouched("long path");
}

// ---- Symbolic links ----

TEST(HostileInput, ALinkInTheInboxIsNotFollowed) {
    for (const char* style : {"", "MailStyle = U\n", "MailStyle = L\n"}) {
        Installation in(style);
        in.Link("inbox/LINK0001.NOT", in.OutsidePath("secret.mail"));
        in.Link("inbox/LINK0001.UML", in.OutsidePath("victim"));
        in.Link("inbox/plain.mail", in.OutsidePath("secret.mail"));
        std::string l(79, ' ');
        l.replace(27, 8, "LINK0001");
        l.replace(36, 3, "NOT");
        in.w.Write("inbox/INBOX.NDX", l + "\n");
        in.w.Write("inbox/REAL0001.NOT", Mail(1, "real", "body\n"));
        RunResult r = in.Run({"-in"});
        std::string when = std::string("links in the inbox, style ") + (style[0] ? style : "none\n");
        ExpectEnded(r, when);
        EXPECT_EQ(0, r.code) << when << r.err;
        in.ExpectOutsideUntouched(when);
    }
}

TEST(HostileInput, LinksInTempDirAreReplacedNeverFollowed) {
    Installation in("BounceB\nMime = yes\n");
    for (const char* name : {"TOLLPOST.000", "TOLLPOST.001", "TOLLPOST.002", "TOLLPOST.XXX", "TOLLPOST.MIM"})
        in.Link(std::string("tmp/") + name, in.OutsidePath("victim"));
    ASSERT_TRUE(PostMessage(in.w / "msg/email", "User 001", "friend@example.org", "out one", "Hello.\r",
                            kAttrPrivate | kAttrLocal));
    ASSERT_TRUE(PostMessage(in.w / "msg/email", "User 002", "other@example.org", "out two", "Hello.\r",
                            kAttrPrivate | kAttrLocal));
    // A bounce (unknown user, through TOLLPOST.XXX) and a MIME mail (TOLLPOST.MIM).
    in.w.Write("inbox/bounce.mail", "Return-Path: <back@example.com>\nFrom: back@example.com\n"
                                    "To: nobody_here@bbs.example\nSubject: bounce\n\nbody\n");
    in.w.Write("inbox/mime.mail", "From: a@example.com\nTo: user_001@bbs.example\nSubject: mime\n"
                                  "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                                  "Content-Transfer-Encoding: quoted-printable\n\nGr=C3=BC=C3=9Fe\n");
    RunResult r = in.Run({"-out", "-in"});
    ExpectEnded(r, "links in TempDir");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Tossed(in, "mime"));
    EXPECT_GE(in.w.List("sent").size(), 3u) << "the two notes and the bounce went to sendmail";
    in.ExpectOutsideUntouched("links in TempDir");
}

TEST(HostileInput, LinksInTheQueueAreNeitherReadNorWrittenThrough) {
    Installation in("Send = queue\n");
    in.Link("queue/qfAA00001", in.OutsidePath("qfSECRET"));
    for (const char* name : {"dfAA00001", "xfAA00001", "tfAA00001", "qfAA00002", "dfAA00002", "xfAA00002",
                             "tfAA00002"})
        in.Link(std::string("queue/") + name, in.OutsidePath("victim"));
    ASSERT_TRUE(PostMessage(in.w / "msg/email", "User 001", "friend@example.org", "queued", "Hello.\r",
                            kAttrPrivate | kAttrLocal));
    RunResult report = in.Run({"-pq", "-v"});
    ExpectEnded(report, "the queue report");
    EXPECT_EQ(std::string::npos, report.out.find(kSecret)) << "the report read a file outside:\n" << report.out;
    RunResult r = in.Run({"-out"});
    ExpectEnded(r, "links in the queue");
    EXPECT_EQ(0, r.code) << r.err;
    in.ExpectOutsideUntouched("links in the queue");
    bool queued = false;
    for (const std::string& name : in.w.List("queue"))
        if (name.rfind("df", 0) == 0 && !fs::is_symlink(in.w / ("queue/" + name)))
            queued = queued || in.w.Read("queue/" + name).find("Hello.") != std::string::npos;
    EXPECT_TRUE(queued) << "the message was not queued under a free name";
}

TEST(HostileInput, ALinkInFileAIsReplacedNeverFollowed) {
    Installation in;
    in.Link("files/hello.bin", in.OutsidePath("victim"));
    in.w.Write("inbox/att.mail", Mail(1, "attached", "see the file\nbegin 644 hello.bin\n#:&5L\n`\nend\n"));
    RunResult r = in.Run({"-in"});
    ExpectEnded(r, "a link in FileA");
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_FALSE(fs::is_symlink(in.w / "files/hello.bin"));
    EXPECT_EQ("hel", in.w.Read("files/hello.bin"));
    in.ExpectOutsideUntouched("a link in FileA");
}

// ---- What is no file ----

TEST(HostileInput, AFifoOrADeviceInTheInboxNeverBlocksTheRun) {
    for (const char* style : {"", "MailStyle = U\n", "MailStyle = L\n"}) {
        Installation in(style);
        ASSERT_EQ(0, ::mkfifo((in.w / "inbox/FIFO0001.NOT").c_str(), 0600));
        ASSERT_EQ(0, ::mkfifo((in.w / "inbox/FIFO0001.UML").c_str(), 0600));
        bool device = ::mknod((in.w / "inbox/ZERO0001.NOT").c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;
        std::string index;
        for (const char* name : {"FIFO0001", "ZERO0001", "REAL0001"}) {
            std::string l(79, ' ');
            l.replace(27, 8, name);
            l.replace(36, 3, "NOT");
            index += l + "\n";
        }
        in.w.Write("inbox/INBOX.NDX", index);
        in.w.Write("inbox/REAL0001.NOT", Mail(1, "real", "body\n"));
        std::string when = std::string("a FIFO") + (device ? " and a device" : "") + " in the inbox, style " +
                           (style[0] ? style : "none\n");
        RunResult report = in.Run({"-pi", "-v"}, 20);
        ExpectEnded(report, when + " (report)");
        RunResult r = in.Run({"-in"}, 20);
        ExpectEnded(r, when);
        EXPECT_EQ(0, r.code) << when << r.err;
        EXPECT_TRUE(Tossed(in, "real")) << when;
        in.ExpectOutsideUntouched(when);
    }
}

// ---- Size ----

#ifndef TOLLPOST_HUGE_MAIL_MB
#define TOLLPOST_HUGE_MAIL_MB 100
#endif

// The peak resident memory of the toss of one small mail (KB).
long SmallTossPeak() {
    Installation in;
    in.w.Write("inbox/small.mail", Mail(1, "small", "a small mail\n"));
    RunResult r = in.Run({"-in"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_TRUE(Tossed(in, "small"));
    return r.peakKilobytes;
}

TEST(HostileInput, AHugeMailIsTossedInPartsWithinBoundedMemory) {
    const long small_peak = SmallTossPeak();
    Installation in;
    const std::size_t megabytes = TOLLPOST_HUGE_MAIL_MB;
    {
        std::string line(79, 'z');
        line += '\n';
        std::FILE* f = std::fopen((in.w / "inbox/huge.mail").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::string head = Mail(1, "huge", "");
        std::fwrite(head.data(), 1, head.size(), f);
        for (std::size_t n = 0; n < megabytes * 1024 * 1024 / line.size(); ++n)
            std::fwrite(line.data(), 1, line.size(), f);
        std::fputs("end of the huge mail\n", f);
        std::fclose(f);
    }
    auto started = std::chrono::steady_clock::now();
    RunResult r = in.Run({"-in"}, 600);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("a mail of %zu MB tossed in %.1f s, at most %ld KB resident (a small mail: %ld KB)\n",
                megabytes, seconds, r.peakKilobytes, small_peak);
    ExpectEnded(r, "a huge mail");
    ASSERT_EQ(0, r.code) << r.err;
    // The mail is read in pieces into parts of at most 64 KB: the run takes
    // hardly more memory than the toss of a small mail, far less than the
    // mail's size. (The sanitizer build's runtimes keep freed memory for a
    // while: there the figure is printed only.)
    ASSERT_GT(r.peakKilobytes, 0);
    ASSERT_GT(small_peak, 0);
#ifndef TOLLPOST_SANITIZED
    EXPECT_LT(r.peakKilobytes - small_peak, static_cast<long>(megabytes * 1024 / 4));
#endif
    std::vector<StoredMessage> messages = in.Messages();
    ASSERT_GT(messages.size(), megabytes * 10);  // parts of at most 64 KB
    EXPECT_EQ("huge (Part 1)", messages.front().subject);
    EXPECT_NE(std::string::npos, messages.back().text.find("end of the huge mail"));
    EXPECT_FALSE(in.w.Exists("inbox/huge.mail"));
    std::remove((in.w / "inbox/huge.mail").c_str());
    in.ExpectOutsideUntouched("a huge mail");
}

}  // namespace
