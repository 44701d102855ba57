// The Squish lock session: while one handle holds the lock, its new
// messages, deletions and index stay its own and another process reads the
// area as it was; the release publishes everything at once, a failed write
// publishes nothing, and a deletion leaves one index record per message. A
// message handle never writes into a frame that another writer freed or
// gave to a new message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;

namespace {

using Bytes = std::vector<unsigned char>;

std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Message i of a test: its subject names it, its text is long enough that
// a few hundred of them pass the writer's buffer of new frames.
Piece PieceOf(int i, std::size_t length = 3000) {
    Piece p{msgapi_test::MakeHeader("Writer", "Reader " + std::to_string(i), "message " + std::to_string(i)),
            "text " + std::to_string(i) + "\r" + std::string(length, static_cast<char>('a' + i % 26)) +
                std::string(1, '\0'),
            "\x01MSGID: 2:250/42 " + std::to_string(i) + std::string(1, '\0'), 0};
    p.total = static_cast<std::uint32_t>(p.text.size() + p.control.size() + 2);
    return p;
}

void ExpectReads(msgapi::Area* area, std::uint32_t number, const Piece& p) {
    ReadBack r = msgapi_test::ReadWhole(area, number);
    ASSERT_TRUE(r.opened) << "message " << number << " error " << r.error;
    EXPECT_STREQ(p.header.subject, r.header.subject) << "message " << number;
    std::string text = p.text;
    if (p.total > text.size()) text.append(p.total - text.size(), '\0');
    EXPECT_EQ(text, r.text) << "message " << number;
    EXPECT_EQ(p.control, r.control) << "message " << number;
}

void ExpectArea(msgapi::Area* area, const std::vector<Piece>& model) {
    ASSERT_EQ(model.size(), msgapi::HighestNumber(area));
    for (std::size_t i = 0; i < model.size(); ++i)
        ExpectReads(area, static_cast<std::uint32_t>(i + 1), model[i]);
}

void ExpectSound(const std::string& base, std::size_t messages) {
    auto problems = msgapi_test::CheckSquish(base);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(messages * 12, msgapi_test::ReadFile(base + ".sqi").size());
}

class msgapi_squish_session : public ::testing::Test {
protected:
    void SetUp() override {
        msgapi::StartupInfo info;
        msgapi::OpenApi(info);
        base_ = dir_ / "email";
        model_.clear();
        msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaCreate, msgapi::kKindSquish);
        ASSERT_NE(area, nullptr);
        for (int i = 1; i <= 5; ++i) {
            model_.push_back(PieceOf(i, 1000));
            ASSERT_EQ(static_cast<std::uint32_t>(i), msgapi_test::WriteNew(area, model_.back()));
        }
        ASSERT_EQ(0, msgapi::CloseArea(area));
        sqd_ = msgapi_test::ReadFile(base_ + ".sqd");
        sqi_ = msgapi_test::ReadFile(base_ + ".sqi");
    }
    void TearDown() override { msgapi::CloseApi(); }

    msgapi_test::ScratchDir dir_;
    std::string base_;
    std::vector<Piece> model_;  // the five messages written at the start
    Bytes sqd_, sqi_;           // the files as they were then
};

// A child process takes the lock and writes more than its buffer of new
// frames holds, deletes an old message; meanwhile the parent reads the old
// area, whole. After the release the parent reads the new one.
TEST_F(msgapi_squish_session, ReaderSeesTheOldAreaWhileAWriterHoldsTheLock) {
    constexpr int kNew = 200;  // about 600 KB
    int ready[2], go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto body = [&]() -> int {
            msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
            if (area == nullptr || msgapi::LockArea(area) != 0) return 10;
            for (int i = 0; i < kNew; ++i)
                if (msgapi_test::WriteNew(area, PieceOf(100 + i)) == 0) return 11;
            if (msgapi::KillMessage(area, 2) != 0) return 12;
            char c = 'r';
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) return 13;
            if (msgapi::UnlockArea(area) != 0) return 14;
            return msgapi::CloseArea(area) == 0 ? 0 : 15;
        };
        _exit(body());
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));

    // The index and the base header are as they were; the old area reads.
    Bytes sqd = msgapi_test::ReadFile(base_ + ".sqd");
    EXPECT_EQ(sqi_, msgapi_test::ReadFile(base_ + ".sqi"));
    ASSERT_GE(sqd.size(), sqd_.size());
    EXPECT_EQ(Bytes(sqd_.begin(), sqd_.begin() + 256), Bytes(sqd.begin(), sqd.begin() + 256));
    EXPECT_EQ(sqd_, Bytes(sqd.begin(), sqd.begin() + static_cast<long>(sqd_.size())))
        << "frames of the old area changed";
    EXPECT_GT(sqd.size(), sqd_.size() + 256 * 1024) << "new frames are written while the lock is held";
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model_);

    c = 'g';
    ASSERT_EQ(1, write(go[1], &c, 1));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));

    std::vector<Piece> now = model_;
    now.erase(now.begin() + 1);
    for (int i = 0; i < kNew; ++i) now.push_back(PieceOf(100 + i));
    ExpectArea(area, now);
    EXPECT_EQ(0, msgapi::CloseArea(area));
    ExpectSound(base_, now.size());
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// The handle that holds the lock reads its own changes at once, also those
// still in its buffer; a frame it freed is reused only after the release.
TEST_F(msgapi_squish_session, TheLockHolderReadsItsOwnChanges) {
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(area));
    std::vector<Piece> model = model_;
    for (int i = 0; i < 120; ++i) {
        model.push_back(PieceOf(100 + i));
        ASSERT_EQ(model.size(), msgapi_test::WriteNew(area, model.back()));
    }
    // A message in two parts, the second written after others were placed.
    msgapi::Message* parts = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
    ASSERT_NE(parts, nullptr);
    Piece two{msgapi_test::MakeHeader("Writer", "Reader", "two parts"), "first part\r", "", 64};
    ASSERT_EQ(0, msgapi::WriteMessage(parts, false, &two.header, "first part\r", 11, 64, 0, nullptr));
    model.push_back(two);
    ASSERT_EQ(model.size() + 1, msgapi_test::WriteNew(area, PieceOf(300)));
    model.push_back(PieceOf(300));
    ASSERT_EQ(0, msgapi::WriteMessage(parts, true, nullptr, "second part\r", 12, 0, 0, nullptr));
    ASSERT_EQ(0, msgapi::CloseMessage(parts));
    model[model.size() - 2].text = "first part\rsecond part\r";

    // A header written back to the newest message, deletions of an old
    // message and of a new one.
    msgapi::Message* m =
        msgapi::OpenMessage(area, msgapi::kMsgReadWrite, static_cast<std::uint32_t>(model.size()));
    ASSERT_NE(m, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
    std::strcpy(h.subject, "rewritten");
    ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
    ASSERT_EQ(0, msgapi::CloseMessage(m));
    std::strcpy(model.back().header.subject, "rewritten");
    ASSERT_EQ(0, msgapi::KillMessage(area, 3));
    model.erase(model.begin() + 2);
    ASSERT_EQ(0, msgapi::KillMessage(area, 100));
    model.erase(model.begin() + 99);
    ExpectArea(area, model);

    // The freed frames wait: a small message goes to the end of the file.
    Piece small = PieceOf(400, 10);
    ASSERT_EQ(model.size() + 1, msgapi_test::WriteNew(area, small));
    model.push_back(small);
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    Bytes sqd = msgapi_test::ReadFile(base_ + ".sqd"), sqi = msgapi_test::ReadFile(base_ + ".sqi");
    const std::uint32_t end = Get32(sqd, 120);
    EXPECT_EQ(Get32(sqd, 108), Get32(sqi, (model.size() - 1) * 12));
    EXPECT_LT(Get32(sqd, 108), end);
    EXPECT_NE(0u, Get32(sqd, 112)) << "no free frames";
    ExpectSound(base_, model.size());
    ExpectArea(area, model);

    // After the release they are free to take: the file does not grow.
    ASSERT_EQ(model.size() + 1, msgapi_test::WriteNew(area, small));
    model.push_back(small);
    sqd = msgapi_test::ReadFile(base_ + ".sqd");
    sqi = msgapi_test::ReadFile(base_ + ".sqi");
    EXPECT_EQ(end, Get32(sqd, 120));
    EXPECT_LT(Get32(sqi, (model.size() - 1) * 12), Get32(sqi, (model.size() - 2) * 12));
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound(base_, model.size());
    area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// Deletions cut the index after the last record, with and without the lock.
TEST_F(msgapi_squish_session, DeletionsCutTheIndex) {
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(0, msgapi::KillMessage(area, 5));
    ExpectSound(base_, 4);
    ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    ExpectSound(base_, 3);
    ASSERT_EQ(0, msgapi::LockArea(area));
    ASSERT_EQ(0, msgapi::KillMessage(area, 2));
    ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    EXPECT_EQ(3u * 12u, msgapi_test::ReadFile(base_ + ".sqi").size());  // until the release
    ASSERT_EQ(0, msgapi::UnlockArea(area));
    ExpectSound(base_, 1);
    ExpectArea(area, {model_[3]});
    ASSERT_EQ(0, msgapi::KillMessage(area, 1));
    ExpectSound(base_, 0);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// A write that fails under the lock (here: the file may not grow) spoils the
// session: the writes after it and the release fail, and the area on disk
// is exactly as it was before the lock was taken.
TEST_F(msgapi_squish_session, AFailedWritePublishesNothing) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto body = [&]() -> int {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = sqd_.size() + 100 * 1024;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
            if (area == nullptr || msgapi::LockArea(area) != 0) return 11;
            int written = 0;
            while (written < 1000 && msgapi_test::WriteNew(area, PieceOf(100 + written)) != 0) ++written;
            if (written == 0 || written == 1000 || msgapi::LastError() != msgapi::kErrNoSpace) return 12;
            if (msgapi_test::WriteNew(area, PieceOf(99, 10)) != 0) return 13;  // spoiled: no more
            if (msgapi::KillMessage(area, 1) != -1) return 14;
            if (msgapi::UnlockArea(area) != -1 || msgapi::LastError() != msgapi::kErrNoSpace) return 15;
            // The next session starts from the area on disk.
            if (msgapi::HighestNumber(area) != 5) return 16;
            if (msgapi::CloseArea(area) != 0) return 17;
            return 0;
        };
        _exit(body());
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(sqd_, msgapi_test::ReadFile(base_ + ".sqd"));
    EXPECT_EQ(sqi_, msgapi_test::ReadFile(base_ + ".sqi"));
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model_);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// A release whose frames do not all fit on the disk publishes nothing and
// leaves both files as they were: no frame past the end, no index record
// past the count.
TEST_F(msgapi_squish_session, AReleaseThatDoesNotFitLeavesTheFilesAsTheyWere) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = sqd_.size() + 2000;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
        msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
        if (area == nullptr || msgapi::LockArea(area) != 0) _exit(11);
        for (int i = 0; i < 3; ++i)  // held in memory until the release
            if (msgapi_test::WriteNew(area, PieceOf(100 + i)) == 0) _exit(12);
        if (msgapi::UnlockArea(area) != -1 || msgapi::LastError() != msgapi::kErrNoSpace) _exit(13);
        _exit(msgapi::CloseArea(area) == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(sqd_, msgapi_test::ReadFile(base_ + ".sqd"));
    EXPECT_EQ(sqi_, msgapi_test::ReadFile(base_ + ".sqi"));
    ExpectSound(base_, 5);
}

// A writer killed in its session leaves frames past the area's end of file
// that nothing points at: the area reads as before, and the next session
// cuts them off before it appends its own, so the area is sound again.
TEST_F(msgapi_squish_session, TheNextSessionCutsOffWhatAKilledSessionLeft) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
        if (area == nullptr || msgapi::LockArea(area) != 0) _exit(11);
        for (int i = 0; i < 300; ++i)
            if (msgapi_test::WriteNew(area, PieceOf(100 + i)) == 0) _exit(12);
        kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GT(msgapi_test::ReadFile(base_ + ".sqd").size(), sqd_.size());
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ExpectArea(area, model_);
    model_.push_back(PieceOf(6, 10));
    ASSERT_EQ(6u, msgapi_test::WriteNew(area, model_.back()));
    ExpectArea(area, model_);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    ExpectSound(base_, 6);
}

// A reader without the lock sees what other writers did since its last
// read, also when a deletion and a new message leave the count as it was.
TEST_F(msgapi_squish_session, ReaderFollowsOtherWriters) {
    msgapi::Area* reader = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    msgapi::Area* writer = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    std::vector<Piece> model = model_;
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::KillMessage(writer, 1));
    model.erase(model.begin());
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::KillMessage(writer, 1));
    model.erase(model.begin());
    ASSERT_EQ(4u, msgapi_test::WriteNew(writer, PieceOf(9, 500)));
    model.push_back(PieceOf(9, 500));
    ExpectArea(reader, model);
    ASSERT_EQ(0, msgapi::CloseArea(writer));
    ASSERT_EQ(0, msgapi::CloseArea(reader));
}

// The fcntl lock belongs to the process: while one handle holds it, another
// handle of the same process may read the area as it was, but not lock it
// or change it.
TEST_F(msgapi_squish_session, SecondHandleOfTheProcessWaitsOutTheLock) {
    msgapi::Area* holder = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    msgapi::Area* other = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(holder, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(0, msgapi::LockArea(holder));
    ASSERT_EQ(6u, msgapi_test::WriteNew(holder, PieceOf(6, 100)));
    EXPECT_EQ(-1, msgapi::LockArea(other));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    EXPECT_EQ(0u, msgapi_test::WriteNew(other, PieceOf(7, 100)));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    EXPECT_EQ(-1, msgapi::KillMessage(other, 1));
    EXPECT_EQ(msgapi::kErrNoLock, msgapi::LastError());
    ExpectArea(other, model_);
    ASSERT_EQ(0, msgapi::UnlockArea(holder));

    std::vector<Piece> model = model_;
    model.push_back(PieceOf(6, 100));
    ASSERT_EQ(0, msgapi::LockArea(other));
    EXPECT_EQ(7u, msgapi_test::WriteNew(other, PieceOf(7, 100)));
    model.push_back(PieceOf(7, 100));
    EXPECT_EQ(-1, msgapi::LockArea(holder));
    ASSERT_EQ(0, msgapi::CloseArea(other));  // the lock goes with the area
    ASSERT_EQ(0, msgapi::LockArea(holder));
    ExpectArea(holder, model);
    ASSERT_EQ(0, msgapi::CloseArea(holder));
    ExpectSound(base_, model.size());
}

// A message being written in parts whose frame another handle deleted, or
// deleted and gave to a new message, takes no more writes; one that only
// moved down a number (a message below it went) takes them where it is now.
TEST_F(msgapi_squish_session, WritesFollowTheirFrameOrFail) {
    struct Case {
        const char* what;
        std::function<void(msgapi::Area* other)> meanwhile;
        bool writes;
        std::uint32_t number_after;  // where the message is then (writes) or the new one is (not)
    } cases[] = {
        {"frame deleted and reused by a new message",
         [](msgapi::Area* other) {
             ASSERT_EQ(0, msgapi::KillMessage(other, 6));
             ASSERT_EQ(6u, msgapi_test::WriteNew(other, PieceOf(50, 100)));
         },
         false, 6},
        {"frame deleted", [](msgapi::Area* other) { ASSERT_EQ(0, msgapi::KillMessage(other, 6)); }, false, 0},
        {"a message below deleted", [](msgapi::Area* other) { ASSERT_EQ(0, msgapi::KillMessage(other, 2)); },
         true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
        msgapi::Area* other = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
        ASSERT_NE(area, nullptr);
        ASSERT_NE(other, nullptr);
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
        ASSERT_NE(m, nullptr);
        msgapi::Header h = msgapi_test::MakeHeader("Writer", "Reader", "in parts");
        ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, "first part\r", 11, 2000, 0, nullptr));
        const std::uint32_t frame = Get32(msgapi_test::ReadFile(base_ + ".sqi"), 5 * 12);

        c.meanwhile(other);
        const Bytes sqd = msgapi_test::ReadFile(base_ + ".sqd");
        int append = msgapi::WriteMessage(m, true, nullptr, "second part\r", 12, 0, 0, nullptr);
        std::strcpy(h.subject, "header again");
        int header = msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr);
        ASSERT_EQ(0, msgapi::CloseMessage(m));
        if (c.writes) {
            EXPECT_EQ(0, append);
            EXPECT_EQ(0, header);
            ReadBack r = msgapi_test::ReadWhole(other, c.number_after);
            EXPECT_STREQ("header again", r.header.subject);
            EXPECT_EQ("first part\rsecond part\r" + std::string(2000 - 23, '\0'), r.text);
        } else {
            EXPECT_EQ(-1, append);
            EXPECT_EQ(-1, header);
            EXPECT_EQ(msgapi::kErrBadMessage, msgapi::LastError());
            EXPECT_EQ(sqd, msgapi_test::ReadFile(base_ + ".sqd")) << "written into a frame not its own";
            if (c.number_after) {
                EXPECT_EQ(frame, Get32(msgapi_test::ReadFile(base_ + ".sqi"), (c.number_after - 1) * 12))
                    << "the new message did not take the frame";
                ExpectReads(other, c.number_after, PieceOf(50, 100));
            }
        }
        ASSERT_EQ(0, msgapi::CloseArea(other));
        ASSERT_EQ(0, msgapi::CloseArea(area));
        ExpectSound(base_, c.writes ? 5 : c.number_after ? 6 : 5);
    }
}

}  // namespace
