// The state database: created when missing, kept across opens, a damaged or
// foreign file set aside for a fresh one, a folder that cannot hold it a
// warning and no database, and a transaction that is not committed leaves
// nothing behind.
#include "gateway/state/state_db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/scratch_folder.h"

namespace tollpost {
namespace {

namespace fs = std::filesystem;

class StateDb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
        run_ = std::make_unique<RunState>();
        run_->settings.ConfigDir.Assign(dir_ + "/");
    }
    std::string Path() const { return dir_ + "/" + kStateFileName; }

    // The rows of the test table, "a,b;" each.
    std::string Rows(GatewayState* state) {
        std::string rows;
        StateStatement select(state, "SELECT k, v FROM t ORDER BY k");
        while (select.Row()) rows += select.Text(0) + "," + std::to_string(select.Number(1)) + ";";
        return rows;
    }

    void Insert(GatewayState* state, const char* key, int value) {
        StateStatement insert(state, "INSERT INTO t (k, v) VALUES (?, ?)");
        ASSERT_TRUE(insert.Bind(1, key).Bind(2, std::int64_t{value}).Run("insert"));
    }

    tollpost_test::ScratchFolder scratch_{"tollpost-state"};
    std::string dir_;
    std::unique_ptr<RunState> run_;
};

constexpr char kSchema[] = "CREATE TABLE IF NOT EXISTS t (k TEXT PRIMARY KEY, v INTEGER NOT NULL)";

TEST_F(StateDb, KeptAcrossOpensAndRolledBackWhenNotCommitted) {
    GatewayState* state = OpenGatewayState(*run_);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(EnsureTables(state, "t", kSchema));
    {
        StateTransaction work(state);
        ASSERT_TRUE(work.ok());
        Insert(state, "kept", 1);
        ASSERT_TRUE(work.Commit());
    }
    {
        StateTransaction work(state);
        Insert(state, "dropped", 2);
    }  // not committed
    CloseGatewayState(state);

    state = OpenGatewayState(*run_);
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(EnsureTables(state, "t", kSchema));
    EXPECT_EQ(Rows(state), "kept,1;");
    CloseGatewayState(state);
}

TEST_F(StateDb, ADamagedOrForeignFileIsSetAsideForAFreshOne) {
    const std::string contents[] = {
        std::string("this is no database at all, only text\n") + std::string(5000, 'x'),
        "",  // filled below: another program's database
    };
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        if (which == 0) {
            std::ofstream(Path()) << contents[0];
        } else {
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open(Path().c_str(), &other), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE other (x)", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        }
        testing::internal::CaptureStderr();
        GatewayState* state = OpenGatewayState(*run_);
        std::string warning = testing::internal::GetCapturedStderr();
        ASSERT_NE(state, nullptr) << warning;
        EXPECT_NE(warning.find("Tollpost: state database \"" + Path() + "\": "), std::string::npos) << warning;
        EXPECT_NE(warning.find("set aside as"), std::string::npos) << warning;
        ASSERT_TRUE(EnsureTables(state, "t", kSchema));
        Insert(state, "fresh", 3);
        EXPECT_EQ(Rows(state), "fresh,3;");
        CloseGatewayState(state);
        int aside = 0;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().filename().string().rfind(std::string(kStateFileName) + ".damaged.", 0) == 0) ++aside;
        EXPECT_GE(aside, 1);
    }
}

TEST_F(StateDb, AFolderThatCannotHoldItGivesAWarningAndNoDatabase) {
    run_->settings.ConfigDir.Assign(dir_ + "/missing/");
    testing::internal::CaptureStderr();
    GatewayState* state = OpenGatewayState(*run_);
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(state, nullptr);
    EXPECT_NE(warning.find("the run goes on without it"), std::string::npos) << warning;
    // Every call on no database answers "nothing", never crashes.
    EXPECT_FALSE(EnsureTables(state, "t", kSchema));
    StateStatement select(state, "SELECT 1");
    EXPECT_FALSE(select.ok());
    EXPECT_FALSE(select.Row());
    StateTransaction work(state);
    EXPECT_FALSE(work.Commit());
    CloseGatewayState(state);
}

}  // namespace
}  // namespace tollpost
