// The thread map: pairs written with the record of served mail are found by
// either side and go with it when it is not committed; a message written
// again keeps its first number; the old pairs go; and both look-ups are
// answered by an index, never by reading the whole map.
#include "gateway/state/thread_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gateway/state/served_mail.h"

namespace tollpost {
namespace {

namespace fs = std::filesystem;

class ThreadMap : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tollpost-threads-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        run_ = std::make_unique<RunState>();
        run_->settings.ConfigDir.Assign(dir_ + "/");
        state_ = OpenGatewayState(*run_);
        ASSERT_NE(state_, nullptr);
    }
    void TearDown() override {
        CloseGatewayState(state_);
        fs::remove_all(dir_);
    }

    static ThreadPair Pair(const char* msgid, const char* id, std::uint32_t number, std::int64_t made,
                           ThreadOrigin origin = ThreadOrigin::Tossed) {
        ThreadPair p;
        p.msgid = msgid;
        p.message_id = id;
        p.origin = origin;
        p.area = "msg/email";
        p.number = number;
        p.address = origin == ThreadOrigin::Tossed ? "someone@example.org" : "";
        p.made = made;
        return p;
    }

    std::string Plan(const char* sql) {
        std::string plan;
        StateStatement explain(state_, sql);
        while (explain.Row()) plan += explain.Text(3) + ";";
        return plan;
    }

    std::string dir_;
    std::unique_ptr<RunState> run_;
    GatewayState* state_ = nullptr;
};

TEST_F(ThreadMap, PairsGoWithTheRecordOfServedMail) {
    ServedChanges changes;
    changes.recipients.push_back({"key1", ServedRecipient{ServedKind::Messages, "joe user", 0}});
    changes.threads.push_back(Pair("2:250/1 1a2b3c4d", "<a@example.org>", 7, 1000));
    changes.threads.push_back(Pair("2:250/1.7 00000001", "<fido.x@bbs.example>", 8, 1000, ThreadOrigin::Sent));
    ASSERT_TRUE(CommitServedChanges(state_, changes));

    std::vector<ThreadPair> by_id = ThreadsOfMessageId(state_, "<a@example.org>");
    ASSERT_EQ(by_id.size(), 1u);
    EXPECT_EQ(by_id[0].msgid, "2:250/1 1a2b3c4d");
    EXPECT_EQ(by_id[0].number, 7u);
    EXPECT_EQ(by_id[0].address, "someone@example.org");
    EXPECT_EQ(by_id[0].origin, ThreadOrigin::Tossed);
    std::vector<ThreadPair> by_msgid = ThreadsOfMsgid(state_, "2:250/1.7 00000001");
    ASSERT_EQ(by_msgid.size(), 1u);
    EXPECT_EQ(by_msgid[0].message_id, "<fido.x@bbs.example>");
    EXPECT_EQ(by_msgid[0].origin, ThreadOrigin::Sent);
    EXPECT_TRUE(ThreadsOfMsgid(state_, "2:250/1 1a2b3c4e").empty());
    EXPECT_TRUE(ThreadsOfMessageId(state_, "").empty());

    // Uncommitted, the pairs are not there either.
    {
        StateTransaction work(state_);
        ASSERT_TRUE(work.ok());
        ASSERT_TRUE(WriteThreadPairs(state_, {Pair("2:250/1 99", "<b@example.org>", 9, 1000)}, 0));
    }
    EXPECT_TRUE(ThreadsOfMessageId(state_, "<b@example.org>").empty());
    EXPECT_EQ(ThreadPairCount(state_), 2);
}

TEST_F(ThreadMap, AMessageWrittenAgainKeepsItsFirstNumberAndOldPairsGo) {
    ASSERT_TRUE(RecordThreads(state_, {Pair("2:250/1 10", "<a@example.org>", 3, 100)}, 0));
    // Another recipient of the same mail in the same area, a later run.
    ASSERT_TRUE(RecordThreads(state_, {Pair("2:250/1 10", "<a@example.org>", 5, 200)}, 0));
    ASSERT_TRUE(RecordThreads(state_, {Pair("2:250/1 11", "<b@example.org>", 6, 300)}, 0));
    std::vector<ThreadPair> a = ThreadsOfMsgid(state_, "2:250/1 10");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].number, 3u);
    EXPECT_EQ(a[0].made, 200);
    // Pairs made before 250 go; the one renewed at 200 too.
    ASSERT_TRUE(RecordThreads(state_, {}, 250));
    EXPECT_TRUE(ThreadsOfMsgid(state_, "2:250/1 10").empty());
    EXPECT_EQ(ThreadPairCount(state_), 1);
}

TEST_F(ThreadMap, LookUpsAndPruningUseAnIndex) {
    ASSERT_TRUE(EnsureThreadMap(state_));
    EXPECT_NE(Plan("EXPLAIN QUERY PLAN SELECT msgid, area, number, address FROM thread_map WHERE message_id = 'x'")
                  .find("INDEX thread_map_message_id"),
              std::string::npos);
    EXPECT_NE(Plan("EXPLAIN QUERY PLAN SELECT message_id FROM thread_map WHERE msgid = 'x'").find("USING PRIMARY KEY"),
              std::string::npos);
    EXPECT_NE(Plan("EXPLAIN QUERY PLAN DELETE FROM thread_map WHERE made < 5").find("thread_map_made"),
              std::string::npos);
}

TEST_F(ThreadMap, WithoutADatabaseNothingIsKnownAndNothingFails) {
    EXPECT_TRUE(RecordThreads(nullptr, {Pair("2:250/1 10", "<a@example.org>", 3, 100)}, 5));
    EXPECT_TRUE(ThreadsOfMessageId(nullptr, "<a@example.org>").empty());
    EXPECT_TRUE(ThreadsOfMsgid(nullptr, "2:250/1 10").empty());
}

}  // namespace
}  // namespace tollpost
