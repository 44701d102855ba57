// Several processes write into one Squish or JAM area at the same time,
// each under the area lock (or the lock the library takes for a single
// write), while another deletes messages: no message is lost and the area
// stays consistent.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "support.h"

namespace {

constexpr int kWriters = 4;
constexpr int kPerWriter = 400;
constexpr int kVictims = 60;

std::string TextOf(int writer, int i) {
    return "writer " + std::to_string(writer) + " message " + std::to_string(i) + "\r" +
           std::string(static_cast<std::size_t>((writer * 131 + i * 17) % 1500), 'w') + std::string(1, '\0');
}

// The body of one writer process; its exit status tells the parent how it went.
int Writer(const std::string& base, std::uint16_t kind, int writer) {
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, kind);
    if (area == nullptr) return 11;
    for (int i = 0; i < kPerWriter; ++i) {
        msgapi_test::Piece p;
        p.header = msgapi_test::MakeHeader("Writer", "All", std::to_string(writer) + "/" + std::to_string(i));
        p.text = TextOf(writer, i);
        p.control = "\x01PID: w" + std::to_string(writer) + std::string(1, '\0');
        p.total = static_cast<std::uint32_t>(p.text.size() + p.control.size() + 2);
        bool lock = (writer + i) % 3 != 0;  // some writes rely on the library's own lock
        if (lock && msgapi::LockArea(area) != 0) return 12;
        if (msgapi_test::WriteNew(area, p) == 0) return 13;
        if (lock && msgapi::UnlockArea(area) != 0) return 14;
    }
    return msgapi::CloseArea(area) == 0 ? 0 : 15;
}

// Deletes the victims written before the writers started: always message 1
// while it is a victim, checked under the lock.
int Killer(const std::string& base, std::uint16_t kind) {
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaNormal, kind);
    if (area == nullptr) return 21;
    for (int killed = 0; killed < kVictims;) {
        if (msgapi::LockArea(area) != 0) return 22;
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, 1);
        if (m == nullptr) return 23;
        msgapi::Header h;
        msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr);
        msgapi::CloseMessage(m);
        if (std::strncmp(h.subject, "victim", 6) != 0) return 24;
        if (msgapi::KillMessage(area, 1) != 0) return 25;
        ++killed;
        if (msgapi::UnlockArea(area) != 0) return 26;
    }
    return msgapi::CloseArea(area) == 0 ? 0 : 27;
}

class msgapi_concurrency : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(msgapi_concurrency, WritersAndAKillerShareOneArea) {
    const std::uint16_t kind = GetParam();
    const bool jam = kind == msgapi::kKindJam;
    msgapi_test::ScratchDir dir;
    const std::string base = dir / "email";
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, kind);
    ASSERT_NE(area, nullptr);
    for (int v = 0; v < kVictims; ++v) {
        msgapi_test::Piece p{msgapi_test::MakeHeader("X", "Y", "victim"),
                             std::string(static_cast<std::size_t>(200 + v * 40), 'v'), "", 0};
        ASSERT_NE(0u, msgapi_test::WriteNew(area, p));
    }
    ASSERT_EQ(0, msgapi::CloseArea(area));

    std::vector<pid_t> children;
    for (int w = 0; w <= kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(w == kWriters ? Killer(base, kind) : Writer(base, kind, w));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "child " << pid;
    }

    auto problems = jam ? msgapi_test::CheckJam(base) : msgapi_test::CheckSquish(base);
    ASSERT_TRUE(problems.empty()) << problems.front();
    area = msgapi::OpenArea(base, msgapi::kAreaNormal, kind);
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(static_cast<std::uint32_t>(kWriters * kPerWriter), msgapi::HighestNumber(area));
    std::map<int, int> next_of_writer;  // each writer's messages appear in its order
    std::set<std::uint32_t> uids;
    int switches = 0, last_writer = -1;  // how often the writers took turns
    for (std::uint32_t n = 1; n <= msgapi::HighestNumber(area); ++n) {
        msgapi_test::ReadBack r = msgapi_test::ReadWhole(area, n);
        ASSERT_TRUE(r.opened) << n;
        int writer = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(r.header.subject, "%d/%d", &writer, &i)) << r.header.subject;
        EXPECT_EQ(next_of_writer[writer]++, i);
        switches += writer != last_writer;
        last_writer = writer;
        std::string text = TextOf(writer, i);
        std::string control = "\x01PID: w" + std::to_string(writer) + std::string(1, '\0');
        if (jam) {
            // Stored up to the zero, its last line ended; no unique ids.
            std::string body = text.substr(0, text.size() - 1);
            if (body.back() != '\r') body += '\r';
            EXPECT_EQ(body, r.text);
            EXPECT_EQ("\x01INTL 2:250/0 2:250/42" + control.substr(0, control.size() - 1), r.control);
            continue;
        }
        EXPECT_EQ(text + std::string(control.size() + 2, '\0'), r.text);
        EXPECT_EQ(control, r.control);
        EXPECT_TRUE(uids.insert(r.header.unique_id).second);
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(kPerWriter, next_of_writer[w]);
    RecordProperty("writer_turns", switches);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

INSTANTIATE_TEST_SUITE_P(Kinds, msgapi_concurrency, ::testing::Values(msgapi::kKindSquish, msgapi::kKindJam),
                         [](const ::testing::TestParamInfo<std::uint16_t>& info) {
                             return std::string(info.param == msgapi::kKindJam ? "Jam" : "Squish");
                         });

}  // namespace
