// A Squish area stays consistent through many writes, deletions and header
// write-backs: every step is checked against the files (CheckSquish) and
// every message against a model of what it must hold.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support.h"

using msgapi_test::Piece;
using msgapi_test::ReadBack;

namespace {

struct Expected {
    Piece piece;
    std::uint32_t uid = 0;
};

std::string Name(std::mt19937& rng) {
    static const char* const kNames[] = {"All", "Harald Sysop", "Lena Reader", "PETRA RECEIVER",
                                         "Konstantin Alexandrowitsch Petrovski"};
    return kNames[rng() % 5];
}

void ExpectMatches(msgapi::Area* area, const std::vector<Expected>& model) {
    ASSERT_EQ(model.size(), msgapi::HighestNumber(area));
    for (std::size_t i = 0; i < model.size(); ++i) {
        ReadBack r = msgapi_test::ReadWhole(area, static_cast<std::uint32_t>(i + 1));
        ASSERT_TRUE(r.opened) << "message " << i + 1;
        const Piece& p = model[i].piece;
        EXPECT_EQ(model[i].uid, r.header.unique_id) << "message " << i + 1;
        EXPECT_EQ(0, std::memcmp(p.header.to, r.header.to, 36)) << "message " << i + 1;
        EXPECT_EQ(p.header.attr | msgapi::kAttrUniqueIdValid, r.header.attr) << "message " << i + 1;
        std::string text = p.text;
        if (p.total > text.size()) text.append(p.total - text.size(), '\0');
        EXPECT_EQ(text, r.text) << "message " << i + 1;
        EXPECT_EQ(p.control, r.control) << "message " << i + 1;
    }
}

TEST(msgapi_consistency, ManyWritesKillsAndWriteBacks) {
    msgapi_test::ScratchDir dir;
    const std::string base = dir / "email";
    msgapi::StartupInfo info;
    msgapi::OpenApi(info);
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);

    std::mt19937 rng(20240305);
    std::vector<Expected> model;
    std::uint32_t next_uid = 1;
    for (int step = 0; step < 600; ++step) {
        unsigned choice = rng() % 10;
        if (choice < 6 || model.size() < 3) {
            Piece p;
            p.header = msgapi_test::MakeHeader("Writer", Name(rng), "step " + std::to_string(step),
                                               (rng() % 2 ? msgapi::kAttrReceived : 0) | msgapi::kAttrLocal);
            p.text = std::string(rng() % 3000, static_cast<char>('a' + step % 26)) + std::string(1, '\0');
            p.control = "\x01MSGID: 2:250/42 " + std::to_string(step) + std::string(1, '\0');
            p.total = rng() % 2 ? static_cast<std::uint32_t>(p.text.size() + p.control.size() + 2) : 0;
            bool locked = rng() % 2;
            if (locked) {
                ASSERT_EQ(0, msgapi::LockArea(area));
            }
            ASSERT_EQ(model.size() + 1, msgapi_test::WriteNew(area, p));
            if (locked) {
                ASSERT_EQ(0, msgapi::UnlockArea(area));
            }
            model.push_back({p, next_uid++});
        } else if (choice < 8) {
            auto victim = static_cast<std::uint32_t>(rng() % model.size());
            ASSERT_EQ(0, msgapi::KillMessage(area, victim + 1));
            model.erase(model.begin() + victim);
        } else {
            auto n = static_cast<std::uint32_t>(rng() % model.size());
            msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgReadWrite, n + 1);
            ASSERT_NE(m, nullptr);
            msgapi::Header h;
            ASSERT_EQ(0u, msgapi::ReadMessage(m, &h, 0, 0, nullptr, 0, nullptr));
            h.attr ^= msgapi::kAttrReceived;
            h.attr |= msgapi::kAttrSent;
            std::memset(h.to, 0, sizeof h.to);
            std::string to = Name(rng);
            std::memcpy(h.to, to.data(), to.size());
            ASSERT_EQ(0, msgapi::WriteMessage(m, false, &h, nullptr, 0, 0, 0, nullptr));
            msgapi::CloseMessage(m);
            Piece& p = model[n].piece;
            p.header.attr = h.attr & ~msgapi::kAttrUniqueIdValid;
            std::memcpy(p.header.to, h.to, sizeof h.to);
        }
        if (step % 50 == 49) {
            auto problems = msgapi_test::CheckSquish(base);
            ASSERT_TRUE(problems.empty()) << "step " << step << ": " << problems.front();
            ExpectMatches(area, model);
        }
    }
    ASSERT_EQ(0, msgapi::CloseArea(area));
    auto problems = msgapi_test::CheckSquish(base);
    ASSERT_TRUE(problems.empty()) << problems.front();
    area = msgapi::OpenArea(base, msgapi::kAreaNormal, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    ExpectMatches(area, model);
    ASSERT_EQ(0, msgapi::CloseArea(area));
    msgapi::CloseApi();
}

// A deleted message's frame is taken again by a message that fits in it,
// and the file does not grow; one that does not fit goes to the end.
TEST(msgapi_consistency, FreeFramesAreReused) {
    msgapi_test::ScratchDir dir;
    const std::string base = dir / "area";
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, msgapi::kKindSquish);
    ASSERT_NE(area, nullptr);
    Piece big{msgapi_test::MakeHeader("A", "B", "big"), std::string(5000, 'x'), "", 0};
    Piece small{msgapi_test::MakeHeader("A", "B", "small"), std::string(100, 'y'), "", 0};
    for (int i = 0; i < 4; ++i) ASSERT_NE(0u, msgapi_test::WriteNew(area, big));
    ASSERT_EQ(0, msgapi::KillMessage(area, 2));
    ASSERT_EQ(0, msgapi::KillMessage(area, 2));
    // The index is cut: one record per message, none left behind.
    EXPECT_EQ(2u * 12u, msgapi_test::ReadFile(base + ".sqi").size());
    const auto size_after_kills = msgapi_test::ReadFile(base + ".sqd").size();
    ASSERT_EQ(3u, msgapi_test::WriteNew(area, small));
    ASSERT_EQ(4u, msgapi_test::WriteNew(area, big));
    EXPECT_EQ(size_after_kills, msgapi_test::ReadFile(base + ".sqd").size());
    ASSERT_EQ(5u, msgapi_test::WriteNew(area, big));
    EXPECT_LT(size_after_kills, msgapi_test::ReadFile(base + ".sqd").size());
    auto problems = msgapi_test::CheckSquish(base);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ReadBack r = msgapi_test::ReadWhole(area, 3);
    EXPECT_EQ(small.text, r.text);
    EXPECT_EQ(5u, r.header.unique_id);
    ASSERT_EQ(0, msgapi::CloseArea(area));
}

}  // namespace
