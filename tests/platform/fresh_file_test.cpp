// CreateFreshFile: a new private file every time, never through a link.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/fresh_file.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FreshFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    bool Write(const fs::path& path, const char* text) {
        std::FILE* f = platform::CreateFreshFile(path.string());
        if (f == nullptr) return false;
        std::fputs(text, f);
        return std::fclose(f) == 0;
    }

    tollpost_test::ScratchFolder scratch_{"tollpost-fresh"};
    fs::path dir_ = scratch_.path();
};

TEST_F(FreshFile, NewPrivateFile) {
    ASSERT_TRUE(Write(dir_ / "TOLLPOST.000", "new\n"));
    EXPECT_EQ(Slurp(dir_ / "TOLLPOST.000"), "new\n");
    struct stat st;
    ASSERT_EQ(::stat((dir_ / "TOLLPOST.000").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FreshFile, AStaleFileIsReplacedInAnyCase) {
    std::ofstream(dir_ / "tollpost.001") << "stale and longer\n";
    ASSERT_TRUE(Write(dir_ / "TOLLPOST.001", "new\n"));
    EXPECT_EQ(Slurp(dir_ / "tollpost.001"), "new\n");
    EXPECT_FALSE(fs::exists(dir_ / "TOLLPOST.001"));
}

TEST_F(FreshFile, ALinkIsNeverFollowed) {
    std::ofstream(dir_ / "victim") << "keep\n";
    fs::create_symlink(dir_ / "victim", dir_ / "TOLLPOST.002");
    fs::create_symlink(dir_ / "nothing-yet", dir_ / "TOLLPOST.003");
    ASSERT_TRUE(Write(dir_ / "TOLLPOST.002", "new\n"));
    ASSERT_TRUE(Write(dir_ / "TOLLPOST.003", "new\n"));
    EXPECT_EQ(Slurp(dir_ / "victim"), "keep\n");
    EXPECT_FALSE(fs::exists(dir_ / "nothing-yet"));
    EXPECT_FALSE(fs::is_symlink(dir_ / "TOLLPOST.002"));
    EXPECT_EQ(Slurp(dir_ / "TOLLPOST.002"), "new\n");
}

TEST_F(FreshFile, AFolderUnderTheNameFails) {
    fs::create_directory(dir_ / "TOLLPOST.004");
    EXPECT_EQ(platform::CreateFreshFile((dir_ / "TOLLPOST.004").string()), nullptr);
    EXPECT_TRUE(fs::is_directory(dir_ / "TOLLPOST.004"));
    EXPECT_EQ(platform::CreateFreshFile((dir_ / "no-folder/TOLLPOST.005").string()), nullptr);
}

}  // namespace
