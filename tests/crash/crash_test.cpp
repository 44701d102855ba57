// Crash safety: tollpost killed with SIGKILL at many points of its work
// never loses mail or leaves a broken area or queue behind.
//
// A preloaded library (kill_after.c) counts the calls that change files
// and kills the program right before the call of a given number. A first
// run counts the calls of the whole work; the kill points are spread over
// them. After each kill:
//   the toss (-in, 50 mails into an area, some with a recipient the
//   BBS does not have, so that they stay with their known recipient served,
//   some with a uuencoded attachment): the area is consistent (the
//   library's own checker) and every message reads; every inbox mail is
//   either still in the inbox or completely in the area, all its messages
//   for all its recipients as a run without a kill writes them, its
//   attachment whole in FileA;
//   the outbound scan (-out, 50 messages, through the sendmail program or
//   into the queue): the area is consistent; every message marked sent was
//   taken whole by sendmail, or stands whole in the queue; the queue holds
//   no control file without its data file, none that does not end with its
//   "." line.
// Then a run without a kill completes the work: after it, every message of
// the toss stands in the area exactly once (the record of served mail, and
// the killed run's messages found again by their MSGIDs), and a third run
// adds none. Each runs on a Squish and on a JAM area; the points are dealt
// out to four shards that CTest runs side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <signal.h>

#include "tests/crash/gateway_run.h"
#include "tests/msgapi/support.h"

#ifndef TOLLPOST_CRASH_POINTS
#define TOLLPOST_CRASH_POINTS 120
#endif

namespace {

using namespace gateway_test;

constexpr int kMails = 50;
constexpr int kShards = 4;

std::string Name(const char* format, int n) {
    char text[64];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// ---- Runs ----

std::vector<std::string> KillEnvironment(const Workspace& w, long at, const std::string& count) {
    std::vector<std::string> env = GatewayEnvironment(w);
    bool asan = false;
    for (std::string& e : env)
        if (e.rfind("ASAN_OPTIONS=", 0) == 0) {
            // The sanitizer's runtime comes after the preloaded library here.
            e += ":verify_asan_link_order=0";
            asan = true;
        }
    if (!asan) env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    env.push_back(std::string("LD_PRELOAD=") + KILL_AFTER_LIBRARY);
    if (at > 0) env.push_back("TOLLPOST_KILL_AT=" + std::to_string(at));
    if (!count.empty()) env.push_back("TOLLPOST_KILL_COUNT=" + count);
    return env;
}

RunResult Tollpost(const Workspace& w, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
    std::vector<std::string> argv = {BinDir() + "/tollpost"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, w.path(), env);
}

// The calls that change files in a whole run of the work.
long CountCalls(const Workspace& w, const std::vector<std::string>& args) {
    std::string count = w.path() + ".count";
    RunResult r = Tollpost(w, args, KillEnvironment(w, 0, count));
    EXPECT_EQ(0, r.code) << r.err;
    long calls = 0;
    if (std::FILE* f = std::fopen(count.c_str(), "r")) {
        if (std::fscanf(f, "%ld", &calls) != 1) calls = 0;
        std::fclose(f);
    }
    std::remove(count.c_str());
    return calls;
}

// The kill points of one shard: TOLLPOST_CRASH_POINTS points spread evenly
// over the calls 1..calls, dealt out to the shards in turn.
std::vector<long> KillPoints(long calls, int shard) {
    std::set<long> all;
    const int points = TOLLPOST_CRASH_POINTS;
    for (int j = 0; j < points; ++j)
        all.insert(1 + static_cast<long>((static_cast<double>(calls - 1) * j) / (points - 1)));
    std::vector<long> mine;
    int k = 0;
    for (long p : all)
        if (k++ % kShards == shard) mine.push_back(p);
    return mine;
}

// The area passes the library's consistency check. Right after a kill the
// data file may be longer than the area's end of file (Squish) or hold
// headers past the last one the index points at (JAM): what the session
// that never published wrote, which nothing points at (the next session
// cuts it off).
void ExpectConsistent(const Workspace& w, const AreaKind& kind, const std::string& when,
                      bool after_kill = false, const std::string& area = "msg/email") {
    std::vector<std::string> problems = kind.kind == kJamArea.kind ? msgapi_test::CheckJam(w / area, after_kill)
                                                                    : msgapi_test::CheckSquish(w / area);
    if (after_kill && kind.kind == kSquishArea.kind)
        problems.erase(std::remove_if(problems.begin(), problems.end(),
                                      [&](const std::string& p) {
                                          unsigned long end = 0, size = 0;
                                          return std::sscanf(p.c_str(), "end of file %lu but file size %lu",
                                                             &end, &size) == 2 &&
                                                 end < size;
                                      }),
                       problems.end());
    EXPECT_TRUE(problems.empty()) << when << ", " << area << ": " << problems.front();
    std::vector<StoredMessage> messages;
    EXPECT_TRUE(ReadArea(w / area, kind.kind, &messages)) << when << ", " << area << ": a message does not read";
}

// ---- The toss ----

// What a run without a kill writes for one inbox mail: its messages
// (to-name, subject, text) and its attachment.
struct Expected {
    std::vector<std::tuple<std::string, std::string, std::string>> messages;
    std::string attachment;  // the file's name in files/, empty without one
    std::string attachmentBytes;
};

// The mails with a recipient the BBS does not have: without TossB and
// BounceB they stay in the inbox for good, their known recipients served.
bool Stays(int i) { return i % 13 == 0; }

void MakeTossInstallation(const Workspace& w, const AreaKind& kind) {
    w.Write("Tollpost.Cfg", std::string("ServerI = inbox\nFileA = files\nEmailA = msg/email ") + kind.mark +
                                "\nBadA = bad " + kind.mark +
                                "\nUserF = users\nMyA = 2:250/1\nMyDom = bbs.example\nMyOrg = Example BBS\nLogF = .\n");
    std::string users;
    for (int u = 1; u <= 2 * kMails; ++u) users += Name("User %03d\n", u);
    w.Write("users/userfile", users);
    w.MakeFolder("files");
    ASSERT_TRUE(CreateArea(w / "msg/email", kind.kind));
    ASSERT_TRUE(CreateArea(w / "bad", kind.kind));
    for (int i = 1; i <= kMails; ++i) {
        std::string to = Name("user_%03d@bbs.example", i);
        if (i % 10 == 0) to += Name(", user_%03d@bbs.example", i + kMails);  // two users
        if (Stays(i)) to += Name(", nobody_%03d@bbs.example", i);          // and one unknown
        std::string mail = Name("From: sender%03d@example.com\n", i) + "To: " + to + "\n" +
                           Name("Subject: Mail %03d\n", i) +
                           "Date: Tue, 5 Mar 1996 14:07:00 +0100\n\n";
        for (int line = 1; line <= 5; ++line) mail += Name("mail %03d, line ", i) + std::to_string(line) + "\n";
        if (i % 17 == 0) {  // three messages of about 64 KB each
            std::string filler(70, 'x');
            for (int line = 0; line < 2000; ++line) mail += Name("%03d ", i) + filler + "\n";
        }
        if (i % 7 == 0) {
            std::string bytes;
            for (int b = 0; b < 300 + i; ++b) bytes += static_cast<char>((b * 7 + i) & 0xFF);
            mail += UuencodedBlock(Name("file%03d.bin", i), bytes);
        }
        mail += Name("end of mail %03d\n", i);
        w.Write(Name("inbox/%03d.mail", i), mail);
    }
}

// The mail a message comes from: its subject, or its attachment's name.
int MailOf(const std::string& subject) {
    int n = 0;
    if (std::sscanf(subject.c_str(), "Mail %d", &n) == 1) return n;
    return std::sscanf(subject.c_str(), "file%d.bin", &n) == 1 ? n : 0;
}

// The messages and files of a run without a kill, per mail.
std::map<int, Expected> TossReference(const Workspace& tmpl, const AreaKind& kind) {
    Workspace w;
    w.CopyFrom(tmpl);
    RunResult r = Tollpost(w, {"-in", "-l"}, GatewayEnvironment(w));
    EXPECT_EQ(0, r.code) << r.err;
    std::vector<StoredMessage> messages;
    EXPECT_TRUE(ReadArea(w / "msg/email", kind.kind, &messages));
    std::map<int, Expected> expected;
    for (const StoredMessage& m : messages)
        expected[MailOf(m.subject)].messages.emplace_back(m.to, m.subject, m.text);
    for (int i = 7; i <= kMails; i += 7) {
        expected[i].attachment = Name("file%03d.bin", i);
        expected[i].attachmentBytes = w.Read("files/" + expected[i].attachment);
    }
    return expected;
}

// Every inbox mail is still in the inbox or wholly in the area.
void ExpectNoMailLost(const Workspace& w, const AreaKind& kind, const std::map<int, Expected>& expected,
                      const std::string& when, bool inbox_empty) {
    std::vector<StoredMessage> messages;
    ReadArea(w / "msg/email", kind.kind, &messages);
    std::set<std::tuple<std::string, std::string, std::string>> have;
    for (const StoredMessage& m : messages) have.emplace(m.to, m.subject, m.text);
    for (int i = 1; i <= kMails; ++i) {
        bool in_inbox = w.Exists(Name("inbox/%03d.mail", i));
        if (inbox_empty) {
            EXPECT_EQ(Stays(i), in_inbox) << when << ": mail " << i
                                          << (in_inbox ? " still in the inbox" : " left the inbox");
        }
        if (in_inbox) continue;
        const Expected& e = expected.at(i);
        ASSERT_FALSE(e.messages.empty());
        for (const auto& want : e.messages)
            EXPECT_TRUE(have.count(want)) << when << ": mail " << i << " left the inbox, but its message \""
                                         << std::get<1>(want) << "\" to " << std::get<0>(want)
                                         << " is not in the area";
        if (!e.attachment.empty()) {
            EXPECT_EQ(e.attachmentBytes, w.Read("files/" + e.attachment))
                << when << ": mail " << i << " left the inbox without its attachment";
        }
    }
}

// Every message of the toss stands in the area exactly once.
void ExpectEachOnce(const Workspace& w, const AreaKind& kind, const std::map<int, Expected>& expected,
                    const std::string& when) {
    std::vector<StoredMessage> messages;
    ReadArea(w / "msg/email", kind.kind, &messages);
    std::map<std::tuple<std::string, std::string, std::string>, int> count;
    for (const StoredMessage& m : messages) ++count[std::make_tuple(m.to, m.subject, m.text)];
    for (const auto& [i, e] : expected)
        for (const auto& want : e.messages)
            EXPECT_EQ(1, count[want]) << when << ": mail " << i << ", its message \"" << std::get<1>(want)
                                      << "\" to " << std::get<0>(want);
    EXPECT_EQ(messages.size(), count.size()) << when << ": a message stands twice";
}

struct TossMode {
    AreaKind kind;
    int shard;
};

void PrintTo(const TossMode& mode, std::ostream* out) { *out << mode.kind.name << " shard " << mode.shard; }

class TossCrash : public ::testing::TestWithParam<TossMode> {};

TEST_P(TossCrash, AKilledTossLosesNoMailAndTheNextRunFinishesIt) {
    const AreaKind kind = GetParam().kind;
    Workspace tmpl;
    MakeTossInstallation(tmpl, kind);
    std::map<int, Expected> expected = TossReference(tmpl, kind);
    ASSERT_EQ(static_cast<std::size_t>(kMails), expected.size());
    long calls = 0;
    {
        Workspace w;
        w.CopyFrom(tmpl);
        calls = CountCalls(w, {"-in", "-l"});
    }
    ASSERT_GE(calls, TOLLPOST_CRASH_POINTS) << "too few calls to kill at";
    for (long at : KillPoints(calls, GetParam().shard)) {
        Workspace w;
        w.CopyFrom(tmpl);
        std::string when = "killed at call " + std::to_string(at) + " of " + std::to_string(calls);
        RunResult killed = Tollpost(w, {"-in", "-l"}, KillEnvironment(w, at, ""));
        ASSERT_TRUE(killed.signal == SIGKILL || killed.code == 0) << when << ": " << killed.err;
        ExpectConsistent(w, kind, when, true);
        ExpectConsistent(w, kind, when, true, "bad");
        ExpectNoMailLost(w, kind, expected, when, false);

        RunResult next = Tollpost(w, {"-in", "-l"}, GatewayEnvironment(w));
        ASSERT_EQ(0, next.code) << when << ", the next run: " << next.err;
        ExpectConsistent(w, kind, when + ", after the next run");
        ExpectConsistent(w, kind, when + ", after the next run", false, "bad");
        ExpectNoMailLost(w, kind, expected, when + ", after the next run", true);
        ExpectEachOnce(w, kind, expected, when + ", after the next run");

        RunResult third = Tollpost(w, {"-in", "-l"}, GatewayEnvironment(w));
        ASSERT_EQ(0, third.code) << when << ", the third run: " << third.err;
        ExpectEachOnce(w, kind, expected, when + ", after a third run");
        if (HasFailure()) break;
    }
}

std::vector<TossMode> TossModes() {
    std::vector<TossMode> modes;
    for (const AreaKind& kind : {kSquishArea, kJamArea})
        for (int shard = 0; shard < kShards; ++shard) modes.push_back({kind, shard});
    return modes;
}

INSTANTIATE_TEST_SUITE_P(Shards, TossCrash, ::testing::ValuesIn(TossModes()),
                         [](const ::testing::TestParamInfo<TossMode>& info) {
                             return std::string(info.param.kind.name) + std::to_string(info.param.shard);
                         });

// ---- The outbound scan ----

std::string NoteEnd(int i) { return Name("end of note %03d", i); }

void MakeOutboundInstallation(const Workspace& w, const AreaKind& kind, bool queue) {
    w.Write("Tollpost.Cfg", std::string("Scan bbs.example msg/email ") + kind.mark +
                                "\nUserF = users\nLogF = .\nMyA = 2:250/1\nMyDom = bbs.example\nMyOrg = Example BBS\n" +
                                (queue ? "Send = queue\nServerO = queue\n" : ""));
    std::string users;
    for (int u = 1; u <= kMails; ++u) users += Name("User %03d\n", u);
    w.Write("users/userfile", users);
    w.MakeFolder("queue");
    InstallRecordingSendmail(w);
    ASSERT_TRUE(CreateArea(w / "msg/email", kind.kind));
    for (int i = 1; i <= kMails; ++i) {
        std::string text = Name("Hello friend %03d,\r", i);
        for (int line = 0; line < (i % 9 == 0 ? 400 : 5); ++line)
            text += "this is a line of the note, going on for a while.\r";
        text += NoteEnd(i) + "\r";
        ASSERT_TRUE(PostMessage(w / "msg/email", kind.kind, Name("User %03d", i), Name("friend%03d@example.org", i),
                                Name("Note %03d", i), text, kAttrPrivate | kAttrLocal));
    }
}

// The mails sendmail took whole, or that stand in the queue, by note.
std::map<int, int> HandedOver(const Workspace& w, bool queue, const std::string& when) {
    HandOver handed = ReadHandOver(w, queue, kMails, NoteEnd);
    for (const std::string& problem : handed.problems) ADD_FAILURE() << when << ": " << problem;
    return handed.copies;
}

void ExpectSentWereHandedOver(const Workspace& w, const AreaKind& kind, bool queue, const std::string& when,
                              bool all_sent) {
    std::vector<StoredMessage> messages;
    ASSERT_TRUE(ReadArea(w / "msg/email", kind.kind, &messages)) << when;
    ASSERT_EQ(static_cast<std::size_t>(kMails), messages.size()) << when;
    std::map<int, int> copies = HandedOver(w, queue, when);
    for (const StoredMessage& m : messages) {
        int i = 0;
        std::sscanf(m.subject.c_str(), "Note %d", &i);
        bool sent = (m.attr & kAttrSent) != 0;
        if (all_sent) {
            EXPECT_TRUE(sent) << when << ": note " << i << " is not sent";
        }
        if (sent) {
            EXPECT_GE(copies[i], 1) << when << ": note " << i << " is marked sent, but "
                                    << (queue ? "no whole queue entry holds it"
                                              : "sendmail never took it whole");
        }
    }
}

struct OutboundMode {
    AreaKind kind;
    bool queue;
    int shard;
};

void PrintTo(const OutboundMode& mode, std::ostream* out) {
    *out << mode.kind.name << ", " << (mode.queue ? "queue" : "pipe") << " shard " << mode.shard;
}

class OutboundCrash : public ::testing::TestWithParam<OutboundMode> {};

TEST_P(OutboundCrash, AKilledScanLosesNoMailAndTheNextRunFinishesIt) {
    const bool queue = GetParam().queue;
    const AreaKind kind = GetParam().kind;
    Workspace tmpl;
    MakeOutboundInstallation(tmpl, kind, queue);
    long calls = 0;
    {
        Workspace w;
        w.CopyFrom(tmpl);
        calls = CountCalls(w, {"-out", "-l"});
        ExpectSentWereHandedOver(w, kind, queue, "a run without a kill", true);
    }
    ASSERT_GE(calls, TOLLPOST_CRASH_POINTS) << "too few calls to kill at";
    for (long at : KillPoints(calls, GetParam().shard)) {
        Workspace w;
        w.CopyFrom(tmpl);
        std::string when = "killed at call " + std::to_string(at) + " of " + std::to_string(calls);
        RunResult killed = Tollpost(w, {"-out", "-l"}, KillEnvironment(w, at, ""));
        ASSERT_TRUE(killed.signal == SIGKILL || killed.code == 0) << when << ": " << killed.err;
        ExpectConsistent(w, kind, when, true);
        ExpectSentWereHandedOver(w, kind, queue, when, false);

        RunResult next = Tollpost(w, {"-out", "-l"}, GatewayEnvironment(w));
        ASSERT_EQ(0, next.code) << when << ", the next run: " << next.err;
        ExpectConsistent(w, kind, when + ", after the next run");
        ExpectSentWereHandedOver(w, kind, queue, when + ", after the next run", true);
        if (HasFailure()) break;
    }
}

std::vector<OutboundMode> OutboundModes() {
    std::vector<OutboundMode> modes;
    for (const AreaKind& kind : {kSquishArea, kJamArea})
        for (bool queue : {false, true})
            for (int shard = 0; shard < kShards; ++shard) modes.push_back({kind, queue, shard});
    return modes;
}

INSTANTIATE_TEST_SUITE_P(Shards, OutboundCrash, ::testing::ValuesIn(OutboundModes()),
                         [](const ::testing::TestParamInfo<OutboundMode>& info) {
                             return std::string(info.param.kind.name) + (info.param.queue ? "Queue" : "Pipe") +
                                    std::to_string(info.param.shard);
                         });

}  // namespace
