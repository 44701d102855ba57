// ListQueue: the report line of each control file in the queue (one that
// SendQ wrote, and hand-made ones that lack lines or hold odd ones), and
// "No Queued Mail" for a queue without control files.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "gateway/outbound/outbound.h"
#include "gateway/delivery/send_queue.h"
#include "tests/delivery/queue_fixture.h"

namespace tollpost {
namespace {

using testing::ControlTime;
using testing::QueueFolder;

std::string List(QueueFolder& q) {
    ::testing::internal::CaptureStdout();
    ListQueue(q.run());
    return ::testing::internal::GetCapturedStdout();
}

TEST(ListQueue, EntryWrittenBySendQ) {
    QueueFolder q;
    std::string transit = q.Transit("From joe@bbs.example.org friend@elsewhere.net \n"
                                    "From: joe@bbs.example.org\nSubject: s\n\nbody\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(SendQ(q.run(), transit.c_str()));
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    std::string control;
    for (const std::string& name : q.Entries())
        if (name.rfind("qf", 0) == 0) control = q.Read(name);
    std::time_t t = ControlTime(control);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char date[64];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
    EXPECT_EQ(List(q), std::string(" Q From: joe@bbs.example.org To: friend@elsewhere.net, ") + date + "\n");
}

TEST(ListQueue, EmptyQueue) {
    QueueFolder q;
    q.Put("dfAA1234", "\nbody\n");  // data, transcript and unfinished control files are no entries
    q.Put("xfAA1234", ".");
    q.Put("tfAA1234", "R<a@b>\n");
    EXPECT_EQ(List(q), "No Queued Mail\n");
    q.run().settings.Verbosity = 0;
    EXPECT_EQ(List(q), "");
}

TEST(ListQueue, MissingQueueFolder) {
    QueueFolder q;
    q.run().settings.ServerO.Assign(q.top() + "/missing/");
    EXPECT_EQ(List(q), "No Queued Mail\n");
}

// One line per control file, in byte order of the names.
TEST(ListQueue, HandMadeControlFiles) {
    const struct {
        const char* content;
        const char* line;
    } cases[] = {
        {"", " Q From:  To: , \n"},
        {"S<a@b>\nHDate: Wed Jun 30 21:49:08 1993\n", " Q From: a@b To: , 06/30/93 21:49:08\n"},
        {"R<c@d>\nHDate: Wed Jun 30 21:49:08 1993\n", " Q From:  To: c@d, 06/30/93 21:49:08\n"},
        {"S<a@b>\nR<c@d>\n.\n", " Q From: a@b To: c@d, \n"},
        // a bare address: its line end is no part of it
        {"Sa@b\nRc@d\n", " Q From: a@b To: c@d, \n"},
        {"Sa@b\r\nRc@d\r\nHDate: Thu, 1 Feb 96 10:20\r\n", " Q From: a@b To: c@d, 02/01/96 10:20:00\n"},
        // either case; a later line replaces an earlier one
        {"s<a@b>\nr<c@d>\nR<e@f>\nhdate: 2 Mar 2001 01:02:03\n", " Q From: a@b To: e@f, 03/02/01 01:02:03\n"},
        // "H" lines other than Date: and the other letters are passed over
        {"P100\nT5\nDdfAA0001\nMDeferred\nHReceived: x\nHFrom: z@y (Z)\nS<a@b>\nR<c@d>\n",
         " Q From: a@b To: c@d, \n"},
        // no line end at the end of the file
        {"S<a@b>\nR<c@d>", " Q From: a@b To: c@d, \n"},
    };
    for (const auto& c : cases) {
        QueueFolder q;
        q.Put("qfAA0001", c.content);
        EXPECT_EQ(List(q), c.line) << c.content;
    }
}

// A line longer than the 999 bytes read at a time: its value is cut, and
// what follows in the same line is not taken for a line of its own.
TEST(ListQueue, LongLines) {
    QueueFolder q;
    std::string long_sender = "S" + std::string(1500, 's') + "\n";
    std::string stray = "HX-Long: " + std::string(999 - 9, 'x') + "R<not@this>\n";
    q.Put("qfAA0001", long_sender + stray + "R<c@d>\n");
    EXPECT_EQ(List(q), " Q From: " + std::string(998, 's') + " To: c@d, \n");
}

TEST(ListQueue, SeveralEntriesInNameOrder) {
    QueueFolder q;
    q.Put("qfAB0001", "S<second@b>\nR<x@y>\n");
    q.Put("qfAA0001", "S<first@b>\nR<x@y>\n");
    q.Put("QFAC0001", "S<third@b>\nR<x@y>\n");  // the pattern is matched without regard to case
    EXPECT_EQ(List(q),
              " Q From: third@b To: x@y, \n"
              " Q From: first@b To: x@y, \n"
              " Q From: second@b To: x@y, \n");
}

}  // namespace
}  // namespace tollpost
