// SendQ: the queue entry a transit file becomes (control, data and
// transcript files, byte for byte), the identifier search, the console and
// log lines, and what a failure leaves behind: nothing partial.
#include "gateway/delivery/send_queue.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "tests/delivery/queue_fixture.h"

namespace {
// While set, fsync of a folder fails with EIO, as on a failing disk; every
// other fsync is the C library's.
bool fail_folder_sync = false;
}  // namespace

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (fail_folder_sync && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace tollpost {
namespace {

using testing::AscTimeOf;
using testing::ControlTime;
using testing::QueueFolder;
using testing::TimeDigits;
using Names = std::vector<std::string>;

const char kOutbound[] =
    "From joe.sysop@bbs.example.org friend@elsewhere.net \n"
    "From: joe.sysop@bbs.example.org\n"
    "Full-Name: Joe Sysop\n"
    "Organization: Test BBS\n"
    "Subject: Hello there\n"
    "X-Mailer: Tollpost 1.11d\n"
    "To: friend@elsewhere.net\n"
    "\n"
    "First body line\n"
    "\n"
    "--- Tollpost 1.11d\n"
    "\n";

// What one SendQ call did.
struct Outcome {
    bool sent = false;
    std::string out;
    std::string err;
    std::string id;       // the identifier of the one control file, if any
    std::string control;  // its content
};

Outcome Send(QueueFolder& q, const std::string& transit_path) {
    Outcome o;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    o.sent = SendQ(q.run(), transit_path.c_str());
    o.out = ::testing::internal::GetCapturedStdout();
    o.err = ::testing::internal::GetCapturedStderr();
    for (const std::string& name : q.Entries()) {
        if (name.rfind("qf", 0) == 0 && o.id.empty()) {
            o.id = name.substr(2);
            o.control = q.Read(name);
        }
    }
    return o;
}

// The control file's first thirteen lines, as SendQ writes them for this
// identifier, time, sender and full name: the From: line is the mail's own
// From: value (`from`, else the sender), with the full name after a bare
// address; the Message-id: line the mail's own (`message_id`), else one of
// the time and the identifier.
std::string ControlHead(const std::string& id, long t, const std::string& sender,
                        const std::string& full_name, const std::string& from = "",
                        const std::string& message_id = "") {
    std::string date = AscTimeOf(t);
    std::string from_value = from.empty() ? sender : from;
    if (from_value.find('<') == std::string::npos && !full_name.empty())
        from_value += " (" + full_name + ")";
    std::string id_value =
        message_id.empty() ? "<" + std::to_string(t) + "." + id + "@bbs.example.org>" : message_id;
    return "P100\n"
           "T" + std::to_string(t) + "\n"
           "Ddf" + id + "\n"
           "MDeferred: All Tollpost to Queue\n"
           "S<" + sender + ">\n"
           "HReturn-path: <" + sender + ">\n"
           "HReceived: by bbs.example.org (Tollpost Vers 1.11d)\n"
           "        id " + id + "; " + date +
           "HFrom: " + from_value + "\n"
           "HFull-name: " + full_name + "\n"
           "HDate: " + date +
           "HX-Mailer: Tollpost 1.11d\n"
           "HMessage-id: " + id_value + "\n";
}

TEST(SendQ, WritesTheControlDataAndNoTranscriptFile) {
    QueueFolder q;
    long before = std::time(nullptr);
    Outcome o = Send(q, q.Transit(kOutbound));
    long after = std::time(nullptr);
    ASSERT_TRUE(o.sent) << o.err;

    long t = ControlTime(o.control);
    ASSERT_GE(t, before);
    ASSERT_LE(t, after);
    EXPECT_EQ(o.id, "AA" + TimeDigits(t));
    EXPECT_EQ(q.Entries(), (Names{"df" + o.id, "qf" + o.id}));  // no xf, no tf
    EXPECT_EQ(o.control, ControlHead(o.id, t, "joe.sysop@bbs.example.org", "Joe Sysop") +
                             "HOrganization: Test BBS\n"
                             "HSubject: Hello there\n"
                             "HX-Mailer: Tollpost 1.11d\n"
                             "HTo: friend@elsewhere.net\n"
                             "R<friend@elsewhere.net>\n"
                             ".\n");
    EXPECT_EQ(q.Read("df" + o.id), "\nFirst body line\n\n--- Tollpost 1.11d\n\n");
    EXPECT_EQ(q.Mode("qf" + o.id), 0600);
    EXPECT_EQ(q.Mode("df" + o.id), 0600);

    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, " From: joe.sysop@bbs.example.org To: friend@elsewhere.net Enqueued as " + o.id + "\n");
    EXPECT_EQ(q.Log(), " From: joe.sysop@bbs.example.org To: friend@elsewhere.net Enqueued as " +
                           o.id + "\n");
}

TEST(SendQ, QuietBelowVerbosityOne) {
    QueueFolder q;
    q.run().settings.Verbosity = 0;
    Outcome o = Send(q, q.Transit(kOutbound));
    ASSERT_TRUE(o.sent);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_NE(q.Log(), "");
}

// The full name comes from the last "Full" line of the header, from its
// twelfth character on; "From:" and "Full-" lines never become "H" lines.
// The From: line is the mail's own, its full name and address as the
// composition wrote them, or a bare address with the full name after it.
TEST(SendQ, FullNameRule) {
    const struct {
        const char* header;
        const char* full_name;
        const char* h_lines;
        const char* from;
    } cases[] = {
        {"From: a@b\nSubject: s\n", "", "HSubject: s\n", ""},
        {"From: a@b\nFull-name: Mail Postmaster\nTo: c@d\n", "Mail Postmaster", "HTo: c@d\n", ""},
        {"FULL-NAME: Upper Case\n", "Upper Case", "", ""},
        {"Full\n", "", "HFull\n", ""},               // shorter than the prefix; not "Full-"
        {"Full-Name:\n", "", "", ""},                 // exactly the prefix, no blank
        {"Fullness: 1\n", "", "HFullness: 1\n", ""},  // "Full" but not "Full-": an H line
        {"Full-Name: First\nFull-Name: Second\n", "Second", "", ""},
        {"from: lower@case\nSubject: s\n", "", "HSubject: s\n", "lower@case"},
        {"From: Joe Sysop <a@b>\nFull-Name: Joe Sysop\n", "Joe Sysop", "", "Joe Sysop <a@b>"},
        {"From: \"Sysop, Joe\" <a@b>\n", "", "", "\"Sysop, Joe\" <a@b>"},
        {"From:   x@y  \n", "", "", "x@y"},
    };
    for (const auto& c : cases) {
        QueueFolder q;
        Outcome o = Send(q, q.Transit(std::string("From a@b c@d \n") + c.header + "\nbody\n"));
        ASSERT_TRUE(o.sent) << c.header;
        long t = ControlTime(o.control);
        EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", c.full_name, c.from) + c.h_lines + "R<c@d>\n.\n")
            << c.header;
    }
}

// The mail's own Message-ID is the entry's, in the place of the queue's
// own, and is not copied a second time.
TEST(SendQ, TheMailsOwnMessageId) {
    QueueFolder q;
    Outcome o = Send(q, q.Transit("From a@b c@d \nFrom: a@b\nSubject: s\n"
                                  "Message-ID: <email-1a2b3c4d.u7.5d99712a@bbs.example.org>\n"
                                  "To: c@d\n\nbody\n"));
    ASSERT_TRUE(o.sent) << o.err;
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", "", "", "<email-1a2b3c4d.u7.5d99712a@bbs.example.org>") +
                             "HSubject: s\nHTo: c@d\nR<c@d>\n.\n");
}

// A full name longer than the room kept for it is cut, never overrun.
TEST(SendQ, LongFullNameIsCut) {
    QueueFolder q;
    std::string name(400, 'n');
    Outcome o = Send(q, q.Transit("From a@b c@d \nFull-Name: " + name + "\n\nbody\n"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", std::string(127, 'n')) + "R<c@d>\n.\n");
}

// A header line longer than the 127 bytes read at a time is still one "H"
// line, and so is a body line in the data file.
TEST(SendQ, LongLinesStayWhole) {
    QueueFolder q;
    std::string subject = "Subject: " + std::string(300, 's');
    std::string body = std::string(2000, 'b');
    Outcome o = Send(q, q.Transit("From a@b c@d \nFrom: a@b\n" + subject + "\n\n" + body + "\nend\n"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", "") + "H" + subject + "\nR<c@d>\n.\n");
    EXPECT_EQ(q.Read("df" + o.id), "\n" + body + "\nend\n");
}

// A line of the header that holds just a line end at a piece boundary does
// not end the header: only an empty line does.
TEST(SendQ, LineEndAfterAFullPieceIsNoEmptyLine) {
    QueueFolder q;
    std::string subject = "Subject: " + std::string(127 - 9, 'x');  // 127 bytes, then "\n"
    Outcome o = Send(q, q.Transit("From a@b c@d \n" + subject + "\nTo: c@d\n\nbody\n"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", "") + "H" + subject + "\nHTo: c@d\nR<c@d>\n.\n");
}

// A folded header line stays with the line it continues (sendmail 8 joins
// a control file's lines that begin with a blank to the "H" line before).
TEST(SendQ, FoldedHeaderLineStaysWithItsField) {
    QueueFolder q;
    Outcome o = Send(q, q.Transit("From a@b c@d \n"
                                  "From: a@b\n"
                                  "  (folded from)\n"
                                  "To: c@d,\n"
                                  "\te@f\n"
                                  "\n"
                                  "body\n"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", "", "a@b (folded from)") +
                             "HTo: c@d,\n\te@f\nR<c@d>\n.\n");
}

// An envelope line longer than 127 characters gives the whole sender and
// recipient, and none of it becomes a header or body line.
TEST(SendQ, LongEnvelopeLine) {
    QueueFolder q;
    std::string sender = std::string(200, 's') + "@bbs.example.org";
    std::string recipient = std::string(300, 'r') + "@elsewhere.net";
    Outcome o = Send(q, q.Transit("From " + sender + " " + recipient + " \nSubject: s\n\nbody\n"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, sender, "") + "HSubject: s\nR<" + recipient + ">\n.\n");
    EXPECT_EQ(q.Read("df" + o.id), "\nbody\n");
    EXPECT_EQ(o.out, " From: " + sender + " To: " + recipient + " Enqueued as " + o.id + "\n");
}

// Envelope lines of odd shapes: nothing is read outside the line.
TEST(SendQ, ShortOrOddEnvelopeLines) {
    const struct {
        const char* envelope;
        const char* sender;
        const char* recipient;
    } cases[] = {
        {"", "", ""},
        {"From\n", "", ""},
        {"From a@b\n", "a@b", ""},
        {"From a@b c@d", "a@b", "c@d"},  // no line end: no character of the words is lost
        {"From  a@b\tc@d extra\n", "a@b", "c@d"},
    };
    for (const auto& c : cases) {
        QueueFolder q;
        Outcome o = Send(q, q.Transit(c.envelope));
        ASSERT_TRUE(o.sent) << c.envelope;
        long t = ControlTime(o.control);
        EXPECT_EQ(o.control, ControlHead(o.id, t, c.sender, "") + "R<" + c.recipient + ">\n.\n")
            << c.envelope;
    }
}

// A transit file whose header has no end still gets its "R" line, and an
// unended last header line its line end.
TEST(SendQ, HeaderWithoutEnd) {
    QueueFolder q;
    Outcome o = Send(q, q.Transit("From a@b c@d \nTo: c@d\nSubject: no end"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "a@b", "") + "HTo: c@d\nHSubject: no end\nR<c@d>\n.\n");
    EXPECT_EQ(q.Read("df" + o.id), "\n");
}

// Returned mail: its text keeps carriage returns as line ends.
TEST(SendQ, ReturnedMailBodyUnchanged) {
    QueueFolder q;
    std::string text = "Unknown or Illegal user: no body@bbs.example.org\n\n"
                       "   ------ Unsent Message Follows ------\n"
                       "line one\rline two\r" + std::string(500, 'x') + "\r";
    Outcome o = Send(q, q.Transit("From MAILER-DAEMON@bbs.example.org back@elsewhere.net \n"
                                  "From: MAILER-DAEMON@bbs.example.org\n"
                                  "Full-name: Mail Postmaster\n"
                                  "Organization: \n"
                                  "Subject: Returned Mail\n"
                                  "To: back@elsewhere.net\n\n" + text,
                                  "TOLLPOST.XXX"));
    ASSERT_TRUE(o.sent);
    long t = ControlTime(o.control);
    EXPECT_EQ(o.control, ControlHead(o.id, t, "MAILER-DAEMON@bbs.example.org", "Mail Postmaster") +
                             "HOrganization: \nHSubject: Returned Mail\nHTo: back@elsewhere.net\n"
                             "R<back@elsewhere.net>\n.\n");
    EXPECT_EQ(q.Read("df" + o.id), "\n" + text);
}

// Runs `prepare` with the digits of each second from now on for a while,
// so that SendQ finds what it made whenever within that time it runs.
template <typename Prepare>
Outcome SendWithTaken(QueueFolder& q, const std::string& transit, Prepare prepare) {
    long now = std::time(nullptr);
    for (long t = now; t < now + 10; ++t) prepare(TimeDigits(t));
    return Send(q, transit);
}

// The hexadecimal digits of the identifier an " Enqueued as " line names.
std::string EnqueuedDigits(const std::string& out) {
    std::size_t at = out.find("Enqueued as ");
    return at == std::string::npos ? "" : out.substr(at + 14, 4);
}

TEST(SendQ, TakesTheFirstFreeIdentifier) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    Outcome o = SendWithTaken(q, transit, [&](const std::string& d) {
        for (const char* letters : {"AA", "AB", "AC", "AD"}) q.Put(std::string("qf") + letters + d, "");
    });
    ASSERT_TRUE(o.sent) << o.err;
    std::string digits = EnqueuedDigits(o.out);
    EXPECT_EQ(o.out, " From: joe.sysop@bbs.example.org To: friend@elsewhere.net Enqueued as AE" + digits + "\n");
    EXPECT_EQ(q.Read("dfAE" + digits).substr(0, 1), "\n");
}

// An identifier another writer holds (its tf, df or xf file there) or that
// a crash left a file of is passed over; that file stays as it was.
TEST(SendQ, PassesOverIdentifiersHeldOtherwise) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    Outcome o = SendWithTaken(q, transit, [&](const std::string& d) {
        q.Put("tfAA" + d, "being written");
        q.Put("dfAB" + d, "left by a crash");
        q.Put("xfAC" + d, ".");
    });
    ASSERT_TRUE(o.sent) << o.err;
    std::string digits = EnqueuedDigits(o.out);
    EXPECT_EQ(o.out, " From: joe.sysop@bbs.example.org To: friend@elsewhere.net Enqueued as AD" + digits + "\n");
    EXPECT_EQ(q.Read("tfAA" + digits), "being written");
    EXPECT_EQ(q.Read("dfAB" + digits), "left by a crash");
    EXPECT_EQ(q.Read("xfAC" + digits), ".");
    EXPECT_EQ(q.Read("qfAD" + digits).substr(0, 5), "P100\n");
    EXPECT_EQ(q.Entries().size(), 30u + 2u);  // what was there, and the new entry's qf and df
}

TEST(SendQ, AllIdentifiersTaken) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    Outcome o = SendWithTaken(q, transit, [&](const std::string& d) {
        for (char a = 'A'; a <= 'Z'; ++a)
            for (char b = 'A'; b <= 'Z'; ++b) q.Put(std::string("qf") + a + b + d, "");
    });
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(o.err, "Tollpost SendQ Could not access Queue\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(q.Log(), "Tollpost SendQ Could not access Queue\n");
    EXPECT_EQ(q.Entries().size(), 6760u);  // nothing of its own left
}

TEST(SendQ, QueueThatCannotBeReached) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    q.Put("../not-a-folder", "a file");
    const std::string folders[] = {q.top() + "/missing/", q.top() + "/not-a-folder/"};
    for (const std::string& folder : folders) {
        q.run().settings.ServerO.Assign(folder);
        Outcome o = Send(q, transit);
        EXPECT_FALSE(o.sent) << folder;
        EXPECT_EQ(o.err, "Tollpost SendQ Could not access Queue\n") << folder;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(q.Log(), "Tollpost SendQ Could not access Queue\nTollpost SendQ Could not access Queue\n");
    // The caller hears of it as a refusal for now, with its reason.
    DeliveryResult result;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SendQ(q.run(), transit.c_str(), &result));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.outcome, DeliveryOutcome::RefusedForNow);
    EXPECT_EQ(result.reason, "the sendmail queue could not be written (Not a directory)");
}

TEST(SendQ, QueueThatCannotBeWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder all the same";
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    ASSERT_EQ(::chmod(q.queue().c_str(), 0500), 0);
    Outcome o = Send(q, transit);
    ::chmod(q.queue().c_str(), 0700);
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(o.err, "Tollpost SendQ Could not access Queue\n");
    EXPECT_EQ(q.Entries(), Names{});
}

TEST(SendQ, TransitFileMissing) {
    QueueFolder q;
    std::string path = q.top() + "/TOLLPOST.009";
    Outcome o = Send(q, path);
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(o.err, "Tollpost SendTransit can't open " + path + "\n");
    EXPECT_EQ(q.Log(), o.err);
    EXPECT_EQ(q.Entries(), Names{});
}

// A file that cannot be written whole (here: past the file size limit)
// leaves nothing in the queue, and SendQ says so.
TEST(SendQ, WriteFailureLeavesNothing) {
    QueueFolder q;
    std::string transit = q.Transit("From a@b c@d \nSubject: big\n\n" + std::string(64 * 1024, 'b') + "\n");
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit small = saved;
    small.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Outcome o = Send(q, transit);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(o.sent);
    EXPECT_EQ(q.Entries(), Names{});
    EXPECT_EQ(o.err.rfind("Tollpost SendQ Could not write Queue AA", 0), 0u) << o.err;
    EXPECT_EQ(o.out, " From: a@b To: c@d\n");
    EXPECT_EQ(q.Log(), " From: a@b To: c@d\n" + o.err);
}

// An entry whose name cannot be flushed into the folder after its link may
// be lost in a crash: it is taken back whole and the copy counts as not
// queued, so its message is never marked sent on its strength.
TEST(SendQ, AnEntryTheFolderCannotKeepIsTakenBack) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    fail_folder_sync = true;
    Outcome o = Send(q, transit);
    fail_folder_sync = false;
    EXPECT_FALSE(o.sent);
    EXPECT_EQ(q.Entries(), Names{});
    EXPECT_EQ(o.err.rfind("Tollpost SendQ Could not write Queue AA", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("Input/output error"), std::string::npos) << o.err;

    Outcome again = Send(q, transit);  // the folder keeps it now
    EXPECT_TRUE(again.sent);
}

// Two entries in a row take two identifiers; a second call in the same
// second gets the next letters.
TEST(SendQ, EntriesInARowTakeTheirOwnIdentifiers) {
    QueueFolder q;
    std::string transit = q.Transit(kOutbound);
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
        Outcome o = Send(q, transit);
        ASSERT_TRUE(o.sent);
        ids.push_back(o.out);
    }
    std::vector<std::string> controls;
    for (const std::string& name : q.Entries())
        if (name.rfind("qf", 0) == 0) controls.push_back(name);
    EXPECT_EQ(controls.size(), 30u);
    EXPECT_EQ(q.Entries().size(), 60u);
}

}  // namespace
}  // namespace tollpost
