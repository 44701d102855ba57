// Reads the two fixture areas, written by another implementation of the
// same formats, and compares every message with the manifest's record.
//
// In a *.MSG area the formats decide three things differently from the
// recorded reading, and the test follows the formats there:
//   - a text block always ends with one zero byte, also when the body has
//     none (a body of control lines only gives a text block "\0");
//   - the date arrived is copied as stored in the file;
//   - the file's times-read and cost words are not read, so only the first
//     of the nine replies comes from the file (its next-reply word).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mini_json.h"
#include "support.h"

using msgapi_test::Json;

namespace {

// A continuous-integration run (CI=true in the environment) must have the
// fixture areas: there a missing folder fails the test instead of skipping it.
bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

#define REQUIRE_FIXTURES()                                                              \
    if (!msgapi_test::HaveFixtures()) {                                                 \
        if (UnderCi())                                                                  \
            FAIL() << "no fixture areas at " << msgapi_test::FixtureDir()               \
                   << " (CI=true: set TOLLPOST_FIXTURES or check out ../shared/fixtures)"; \
        GTEST_SKIP() << "no fixture areas at " << msgapi_test::FixtureDir()             \
                     << " (set TOLLPOST_FIXTURES)";                                    \
    }

Json LoadManifest(const char* name = "manifest.json") {
    std::ifstream in(msgapi_test::FixtureDir() + "/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return Json::Parse(all.str());
}

std::string Field(const char* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != '\0') ++n;
    return std::string(field, n);
}

void ExpectAddress(const Json& want, const msgapi::Address& got, const std::string& what) {
    EXPECT_EQ(want["zone"].number, got.zone) << what;
    EXPECT_EQ(want["net"].number, got.net) << what;
    EXPECT_EQ(want["node"].number, got.node) << what;
    EXPECT_EQ(want["point"].number, got.point) << what;
}

void CheckArea(const Json& area, const std::string& copy_root) {
    const Json& expected = area["expected"];
    const std::uint16_t kind = static_cast<std::uint16_t>(area["kind"].number);
    std::string path = copy_root + "/" + area["area"].text;
    if (kind == msgapi::kKindMsg) path += "/";
    SCOPED_TRACE(path);

    msgapi::Area* a = msgapi::OpenArea(path, msgapi::kAreaNormal, kind);
    ASSERT_NE(a, nullptr) << "last error " << msgapi::LastError();
    EXPECT_EQ(expected["highest"].u32(), msgapi::HighestNumber(a));
    EXPECT_EQ(expected["count"].u32(), msgapi::MessageCount(a));

    std::vector<std::uint32_t> absent;
    for (const Json& n : expected["absent"].items) absent.push_back(n.u32());

    std::size_t next_expected = 0;
    const std::uint32_t highest = expected["highest"].u32();
    for (std::uint32_t number = 1; number <= highest; ++number) {
        SCOPED_TRACE("message " + std::to_string(number));
        msgapi_test::ReadBack got = msgapi_test::ReadWhole(a, number);
        if (std::find(absent.begin(), absent.end(), number) != absent.end()) {
            EXPECT_FALSE(got.opened);
            continue;
        }
        ASSERT_TRUE(got.opened) << "last error " << got.error;
        ASSERT_LT(next_expected, expected["messages"].items.size());
        const Json& want = expected["messages"][next_expected++];
        ASSERT_EQ(want["number"].u32(), number);

        std::string text = want["text"].text;
        Json arrived = want["date_arrived"];
        std::vector<std::uint32_t> replies;
        for (const Json& r : want["replies"].items) replies.push_back(r.u32());
        if (kind == msgapi::kKindMsg) {
            if (text.empty() || text.back() != '\0') text += '\0';
            for (const Json& file : area["on_disk"]["files"].items)
                if (file["name"].text == std::to_string(number) + ".msg")
                    arrived = file["header"]["date_arrived"];
            for (std::size_t i = 1; i < replies.size(); ++i) replies[i] = 0;
        }

        const msgapi::Header& h = got.header;
        EXPECT_EQ(want["attr"].u32(), h.attr);
        EXPECT_EQ(want["from"].text, Field(h.from, 36));
        EXPECT_EQ(want["to"].text, Field(h.to, 36));
        EXPECT_EQ(want["subj"].text, Field(h.subject, 72));
        ExpectAddress(want["orig"], h.orig, "orig");
        ExpectAddress(want["dest"], h.dest, "dest");
        EXPECT_EQ(want["date_written"]["date"].number, h.written.date);
        EXPECT_EQ(want["date_written"]["time"].number, h.written.time);
        EXPECT_EQ(arrived["date"].number, h.arrived.date);
        EXPECT_EQ(arrived["time"].number, h.arrived.time);
        EXPECT_EQ(want["utc_ofs"].number, h.utc_offset);
        EXPECT_EQ(want["replyto"].u32(), h.reply_to);
        ASSERT_EQ(replies.size(), 9u);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(replies[i], h.replies[i]) << "reply " << i;
        EXPECT_EQ(want["umsgid"].u32(), h.unique_id);
        EXPECT_EQ(want["ftsc_date"].text, Field(h.ftsc_date, 20));

        EXPECT_EQ(want["ctrl_len"].u32(), got.control.size());
        EXPECT_EQ(want["ctrl"].text, got.control);
        EXPECT_EQ(text.size(), got.text.size());
        EXPECT_EQ(text, got.text);
        EXPECT_EQ(text.size(), got.returned);
    }
    EXPECT_EQ(next_expected, expected["messages"].items.size());
    EXPECT_EQ(0, msgapi::CloseArea(a));
}

TEST(msgapi_fixture, EveryMessageReadsAsRecorded) {
    REQUIRE_FIXTURES();
    Json manifest = LoadManifest();
    msgapi_test::ScratchDir dir;
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/squish", dir / "squish");
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/msg", dir / "msg");

    msgapi::StartupInfo info;
    info.default_zone = static_cast<std::uint16_t>(manifest["default_zone"].number);
    msgapi::OpenApi(info);
    ASSERT_EQ(2u, manifest["areas"].items.size());
    for (const Json& area : manifest["areas"].items) CheckArea(area, dir.path());
    msgapi::CloseApi();
}

// The JAM area of the other implementation: its deleted third index record
// is passed over, so numbers 1-5 are its records 1, 2, 4, 5 and 6; reading
// it changes none of its files.
TEST(msgapi_fixture, JamAreaReadsAsRecorded) {
    REQUIRE_FIXTURES();
    Json manifest = LoadManifest("jam-manifest.json");
    msgapi_test::ScratchDir dir;
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/jam", dir / "jam");
    msgapi::StartupInfo info;
    info.default_zone = static_cast<std::uint16_t>(manifest["default_zone"].number);
    msgapi::OpenApi(info);
    ASSERT_EQ(1u, manifest["areas"].items.size());
    for (const Json& area : manifest["areas"].items) CheckArea(area, dir.path());
    for (const char* file : {"sample.jhr", "sample.jdt", "sample.jdx"})
        EXPECT_EQ(msgapi_test::ReadFile(msgapi_test::FixtureDir() + "/jam/" + file),
                  msgapi_test::ReadFile(dir / "jam/" + file))
            << file << " changed by reading";
    EXPECT_FALSE(std::filesystem::exists(dir / "jam/sample.jlr"));
    msgapi::CloseApi();
}

// Stepping back from the highest with the previous number: a Squish area
// goes through every number, a *.MSG area skips the gap.
TEST(msgapi_fixture, PreviousNumberStepsBack) {
    REQUIRE_FIXTURES();
    msgapi_test::ScratchDir dir;
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/squish", dir / "squish");
    msgapi_test::CopyTree(msgapi_test::FixtureDir() + "/msg", dir / "msg");
    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);
    struct Case {
        std::string path;
        std::uint16_t kind;
        std::vector<std::uint32_t> seen;
    } cases[] = {{dir / "squish/SAMPLE", msgapi::kKindSquish, {5, 4, 3, 2, 1}},
                 {dir / "MSG\\", msgapi::kKindMsg, {5, 4, 3, 1}}};
    for (const Case& c : cases) {
        msgapi::Area* a = msgapi::OpenArea(c.path, msgapi::kAreaNormal, c.kind);
        ASSERT_NE(a, nullptr) << c.path;
        EXPECT_EQ(0u, msgapi::CurrentNumber(a));
        std::vector<std::uint32_t> seen;
        msgapi::Message* m = msgapi::OpenMessage(a, msgapi::kMsgRead, msgapi::HighestNumber(a));
        while (m != nullptr) {
            seen.push_back(msgapi::CurrentNumber(a));
            EXPECT_EQ(0u, msgapi::ReadMessage(m, nullptr, 0, 0, nullptr, 0, nullptr));
            msgapi::CloseMessage(m);
            m = msgapi::OpenMessage(a, msgapi::kMsgRead, msgapi::kMsgPrevious);
        }
        EXPECT_EQ(c.seen, seen) << c.path;
        EXPECT_EQ(0, msgapi::CloseArea(a));
    }
    msgapi::CloseApi();
}

}  // namespace
