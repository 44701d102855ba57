// Reading a Squish area ahead: a walk by consecutive numbers takes its
// messages from blocks of the data file read ahead, and must read every
// message as written (small ones, ones longer than a block, ones that
// begin in one block and end in the next), in both directions; whatever
// this process writes meanwhile shows at once, a message opened out of a
// walk is read afresh, a walk at the end finds what another process adds,
// and a data file cut under a walk stops the walk at the first message
// that is no longer whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;

namespace {

// Text lengths around the 128 KB block: most messages small, some that
// fill most of a block, some longer than one.
const std::size_t kLengths[] = {10,    2000, 2000,   70000, 2000, 131000, 5,    140000, 2000,
                                300000, 1,   8000,   8000,  65000, 2000, 2000, 128000, 3000};

Piece PieceOf(std::size_t i, std::size_t length) {
    std::string text = "message " + std::to_string(i) + "\r";
    for (std::size_t k = 0; text.size() < length; ++k) text += static_cast<char>('a' + (i + k) % 26);
    text.resize(length);
    return {msgapi_test::MakeHeader("Writer", "Reader " + std::to_string(i), "subject " + std::to_string(i)),
            text, "\x01MSGID: 2:250/42 " + std::to_string(i) + std::string(1, '\0'), 0};
}

class msgapi_read_ahead : public ::testing::Test {
protected:
    void SetUp() override {
        msgapi::StartupInfo info;
        msgapi::OpenApi(info);
        base_ = dir_ / "email";
        msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaCreate, msgapi::kKindSquish);
        ASSERT_NE(area, nullptr);
        for (std::size_t i = 0; i < std::size(kLengths); ++i) {
            model_.push_back(PieceOf(i + 1, kLengths[i]));
            ASSERT_EQ(i + 1, msgapi_test::WriteNew(area, model_.back()));
        }
        ASSERT_EQ(0, msgapi::CloseArea(area));
    }
    void TearDown() override { msgapi::CloseApi(); }

    void ExpectWhole(msgapi::Message* m, const Piece& p, bool text) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(p.text.size(), msgapi::TextLength(m));
        EXPECT_EQ(p.control.size(), msgapi::ControlLength(m));
        msgapi::Header h;
        if (!text) {
            ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
            EXPECT_STREQ(p.header.subject, h.subject);
            return;
        }
        std::string got(p.text.size(), '\x7f'), control(p.control.size(), '\x7f');
        ASSERT_EQ(p.text.size(), msgapi::ReadMessage(m, &h, 0, static_cast<std::uint32_t>(got.size()),
                                                     got.data(), static_cast<std::uint32_t>(control.size()),
                                                     control.data()));
        EXPECT_STREQ(p.header.subject, h.subject);
        EXPECT_EQ(p.text, got) << p.header.subject;
        EXPECT_EQ(p.control, control) << p.header.subject;
    }

    msgapi_test::ScratchDir dir_;
    std::string base_;
    std::vector<Piece> model_;
};

// Forwards by the next number and backwards by the previous, headers only
// or with the text, and pieces of a long text from where a reader asks.
TEST_F(msgapi_read_ahead, WalksReadEveryMessageAsWritten) {
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "with the text" : "headers only");
        ASSERT_EQ(model_.size(), msgapi::HighestNumber(area));
        std::size_t seen = 0;
        for (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 1); m != nullptr;
             m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext)) {
            ASSERT_LT(seen, model_.size());
            EXPECT_EQ(seen + 1, msgapi::CurrentNumber(area));
            ExpectWhole(m, model_[seen++], text);
            msgapi::CloseMessage(m);
        }
        EXPECT_EQ(model_.size(), seen);
        msgapi::Message* m =
            msgapi::OpenMessage(area, msgapi::kMsgRead, static_cast<std::uint32_t>(model_.size()));
        for (std::size_t n = model_.size(); m != nullptr; --n) {
            ASSERT_GE(n, 1u);
            EXPECT_EQ(n, msgapi::CurrentNumber(area));
            ExpectWhole(m, model_[n - 1], text);
            msgapi::CloseMessage(m);
            m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgPrevious);
            seen = n;
        }
        EXPECT_EQ(1u, seen);
    }
    // Pieces of the longest text, read after the walk went on past it.
    msgapi::Message* longest = msgapi::OpenMessage(area, msgapi::kMsgRead, 10);
    ASSERT_NE(longest, nullptr);
    msgapi::Message* after = msgapi::OpenMessage(area, msgapi::kMsgRead, 11);
    ASSERT_NE(after, nullptr);
    for (std::uint32_t at : {0u, 1u, 131000u, 200000u, 299990u}) {
        char piece[64];
        std::uint32_t got = msgapi::ReadMessage(longest, nullptr, at, sizeof piece, piece, 0, nullptr);
        std::string want = model_[9].text.substr(at, sizeof piece);
        ASSERT_EQ(want.size(), got) << at;
        EXPECT_EQ(want, std::string(piece, got)) << at;
    }
    msgapi::CloseMessage(after);
    msgapi::CloseMessage(longest);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

// Another handle of this process rewrites a header, deletes a message and
// adds one while a walk goes: each step shows them.
TEST_F(msgapi_read_ahead, WritesOfTheProcessShowAtOnce) {
    msgapi::Area* reader = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    msgapi::Area* writer = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(model_.size(), msgapi::HighestNumber(reader));
    for (std::uint32_t n = 1; n <= 2; ++n) {
        msgapi::Message* m = msgapi::OpenMessage(reader, msgapi::kMsgRead, n);
        ExpectWhole(m, model_[n - 1], true);
        msgapi::CloseMessage(m);
    }
    // A header written back to the next message.
    msgapi::Message* w = msgapi::OpenMessage(writer, msgapi::kMsgReadWrite, 3);
    ASSERT_NE(w, nullptr);
    msgapi::Header h;
    ASSERT_EQ(0u, msgapi::ReadMessage(w, &h, 0, 0, nullptr, 0, nullptr));
    std::strcpy(h.subject, "rewritten");
    h.attr |= msgapi::kAttrSent;
    ASSERT_EQ(0, msgapi::WriteMessage(w, false, &h, nullptr, 0, 0, 0, nullptr));
    ASSERT_EQ(0, msgapi::CloseMessage(w));
    std::strcpy(model_[2].header.subject, "rewritten");
    msgapi::Message* m = msgapi::OpenMessage(reader, msgapi::kMsgRead, msgapi::kMsgNext);
    ExpectWhole(m, model_[2], true);
    msgapi::CloseMessage(m);

    // The message after it deleted: the next number is the one after that.
    ASSERT_EQ(0, msgapi::KillMessage(writer, 4));
    model_.erase(model_.begin() + 3);
    m = msgapi::OpenMessage(reader, msgapi::kMsgRead, msgapi::kMsgNext);
    ExpectWhole(m, model_[3], true);
    msgapi::CloseMessage(m);

    // A new message at the end, and the reader's own write-back on its way.
    model_.push_back(PieceOf(99, 500));
    ASSERT_EQ(model_.size(), msgapi_test::WriteNew(writer, model_.back()));
    for (std::size_t n = 5; n <= model_.size(); ++n) {
        m = msgapi::OpenMessage(reader, msgapi::kMsgReadWrite, msgapi::kMsgNext);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_EQ(n, msgapi::CurrentNumber(reader));
        ExpectWhole(m, model_[n - 1], n % 2 == 0);
        if (n == 6) {
            ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
            std::strcpy(h.subject, "own write");
            ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
            std::strcpy(model_[5].header.subject, "own write");
        }
        msgapi::CloseMessage(m);
        if (n == 6) {
            m = msgapi::OpenMessage(writer, msgapi::kMsgRead, 6);
            ExpectWhole(m, model_[5], true);
            msgapi::CloseMessage(m);
        }
    }
    EXPECT_EQ(nullptr, msgapi::OpenMessage(reader, msgapi::kMsgRead, msgapi::kMsgNext));
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    ASSERT_EQ(0, msgapi::CloseArea(writer));
    ASSERT_EQ(0, msgapi::CloseArea(reader));
    auto problems = msgapi_test::CheckSquish(base_);
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// Another process rewrites a header the reader has read ahead: the message
// opened by its number out of the walk, or after HighestNumber, is read
// from the file again and shows the change.
TEST_F(msgapi_read_ahead, AnotherProcessShowsOutOfTheWalk) {
    msgapi::Area* reader = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(model_.size(), msgapi::HighestNumber(reader));
    for (std::uint32_t n = 1; n <= 3; ++n) {
        msgapi::Message* m = msgapi::OpenMessage(reader, msgapi::kMsgRead, n);
        ExpectWhole(m, model_[n - 1], false);
        msgapi::CloseMessage(m);
    }
    auto rewrite = [&](std::uint32_t number, const char* subject) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
            msgapi::Message* m = area ? msgapi::OpenMessage(area, msgapi::kMsgReadWrite, number) : nullptr;
            msgapi::Header h;
            if (m == nullptr || msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr) != 0) _exit(10);
            std::strcpy(h.subject, subject);
            if (msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr) != 0) _exit(11);
            msgapi::CloseMessage(m);
            _exit(msgapi::CloseArea(area) == 0 ? 0 : 12);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
    };
    ASSERT_NO_FATAL_FAILURE(rewrite(5, "from the other process"));
    std::strcpy(model_[4].header.subject, "from the other process");
    msgapi::Message* m = msgapi::OpenMessage(reader, msgapi::kMsgRead, 5);
    ExpectWhole(m, model_[4], true);
    msgapi::CloseMessage(m);

    ASSERT_NO_FATAL_FAILURE(rewrite(6, "again"));
    std::strcpy(model_[5].header.subject, "again");
    ASSERT_EQ(model_.size(), msgapi::HighestNumber(reader));
    m = msgapi::OpenMessage(reader, msgapi::kMsgRead, 6);
    ExpectWhole(m, model_[5], false);
    msgapi::CloseMessage(m);
    ASSERT_EQ(0, msgapi::CloseArea(reader));
}

// A walk that reached the end of the area goes on with the messages that
// another process adds after it got there.
TEST_F(msgapi_read_ahead, AWalkAtTheEndFindsWhatAnotherProcessAdds) {
    msgapi::Area* reader = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(model_.size(), msgapi::HighestNumber(reader));
    msgapi::Message* m = msgapi::OpenMessage(reader, msgapi::kMsgRead, 1);
    for (std::size_t n = 1; m != nullptr; ++n) {
        ExpectWhole(m, model_[n - 1], false);
        msgapi::CloseMessage(m);
        m = msgapi::OpenMessage(reader, msgapi::kMsgRead, msgapi::kMsgNext);
    }
    EXPECT_EQ(msgapi::kErrNoEntry, msgapi::LastError());
    for (int added = 0; added < 2; ++added) {
        Piece p = PieceOf(100 + added, 700);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
            _exit(area && msgapi_test::WriteNew(area, p) != 0 && msgapi::CloseArea(area) == 0 ? 0 : 10);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
        m = msgapi::OpenMessage(reader, msgapi::kMsgRead, msgapi::kMsgNext);
        ExpectWhole(m, p, true);
        EXPECT_EQ(model_.size() + 1 + added, msgapi::CurrentNumber(reader));
        msgapi::CloseMessage(m);
    }
    ASSERT_EQ(0, msgapi::CloseArea(reader));
}

// The data file cut inside message 4 after the walk opened message 1: the
// messages before the cut still read whole, message 4 and those after it
// do not open, and nothing is read from past the end of the file.
TEST_F(msgapi_read_ahead, AFileCutUnderAWalkStopsAtTheCut) {
    msgapi::Area* area = msgapi::OpenArea(base_, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(model_.size(), msgapi::HighestNumber(area));
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
    ExpectWhole(m, model_[0], true);
    msgapi::CloseMessage(m);

    auto sqi = msgapi_test::ReadFile(base_ + ".sqi");
    const std::uint32_t fourth =
        sqi[36] | (sqi[37] << 8) | (sqi[38] << 16) | (static_cast<std::uint32_t>(sqi[39]) << 24);
    ASSERT_EQ(0, truncate((base_ + ".sqd").c_str(), fourth + 1000));

    for (std::uint32_t n = 2; n <= 3; ++n) {
        m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext);
        ExpectWhole(m, model_[n - 1], true);
        msgapi::CloseMessage(m);
    }
    for (std::uint32_t n = 4; n <= 6; ++n) {
        EXPECT_EQ(nullptr, msgapi::OpenMessage(area, msgapi::kMsgRead, n)) << n;
        EXPECT_EQ(msgapi::kErrBadMessage, msgapi::LastError()) << n;
    }
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

}  // namespace
