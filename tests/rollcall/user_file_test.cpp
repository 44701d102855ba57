// rollcall's joining of file names to path arguments, and the record copy
// over a user file that ends, is cut short, or fails to read part-way.
#include "rollcall/user_file.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace rollcall {
namespace {

namespace fs = std::filesystem;

class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override { fs::current_path(old_); }
    tollpost_test::ScratchFolder scratch_{"tollpost-rollcall"};
    std::string dir_;
    fs::path old_;
};

using JoinFileNameTest = InTempFolder;

TEST_F(JoinFileNameTest, Table) {
    fs::create_directory("b");
    std::FILE* f = std::fopen("f", "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    struct Case {
        const char* path;
        const char* joined;
    } const cases[] = {
        {"", "User.Bbs"},            // empty: the file name alone
        {".", "User.Bbs"},           // the current folder: the same file
        {"x", "User.Bbs"},           // one character, no such folder
        {"f", "User.Bbs"},           // one character, a file, not a folder
        {"b", "b/User.Bbs"},         // a one-character folder is a folder
        {"B", "B/User.Bbs"},         // found in another case
        {"/", "/User.Bbs"},
        {"\\", "\\User.Bbs"},        // the root, written the old way
        {"bb", "bb/User.Bbs"},       // two characters: joined, folder or not
        {"..", "../User.Bbs"},
        {"max\\bbs", "max\\bbs\\User.Bbs"},
        {"max/bbs/", "max/bbs/User.Bbs"},
        {"max\\bbs\\", "max\\bbs\\User.Bbs"},
        {"bbs/users.USER.BBS", "bbs/users.USER.BBS"},
        {"User.Bbs", "User.Bbs"},
        {"ser.Bbs", "ser.Bbs/User.Bbs"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinFileName(c.path, "User.Bbs"), c.joined) << c.path;
}

// A user file served from memory that, after its bytes, either ends or
// fails with an input/output error.
struct Source {
    std::string bytes;
    std::size_t at = 0;
    bool fail_at_end = false;
};

ssize_t ReadSource(void* cookie, char* buffer, std::size_t size) {
    auto* source = static_cast<Source*>(cookie);
    std::size_t left = source->bytes.size() - source->at;
    if (left == 0 && source->fail_at_end) {
        errno = EIO;
        return -1;
    }
    std::size_t n = size < left ? size : left;
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<ssize_t>(n);
}

std::FILE* OpenSource(Source* source) {
    cookie_io_functions_t io{};
    io.read = ReadSource;
    return fopencookie(source, "r", io);
}

std::string Record(const std::string& name, const std::string& alias, bool skip = false) {
    std::string record(240, '\0');
    record.replace(0, name.size(), name);
    record.replace(72, alias.size(), alias);
    if (skip) record[180] = 1;
    return record;
}

std::string Contents(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    if (f) std::fclose(f);
    return bytes;
}

using CopyUsersTest = InTempFolder;

TEST_F(CopyUsersTest, WholeFileAndShortTail) {
    Source source;
    source.bytes = Record("John Smith", "jsmith") + Record("Gone", "gone", true) +
                   Record("Mary Jones", "") + Record("Tail", "tail").substr(0, 239);
    std::FILE* users = OpenSource(&source);
    ASSERT_NE(users, nullptr);
    platform::DurableFile list;
    ASSERT_TRUE(list.Open("userfile"));
    int count = -1;
    EXPECT_EQ(CopyUsers(users, &list, &count), CopyResult::kDone);
    std::fclose(users);
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(list.Commit());
    EXPECT_EQ(Contents("userfile"), "John Smith, jsmith\nMary Jones\n");
}

TEST_F(CopyUsersTest, ReadErrorPartWayIsNoEnd) {
    std::FILE* old = std::fopen("userfile", "w");
    ASSERT_NE(old, nullptr);
    std::fputs("Kept Line, kept\n", old);
    std::fclose(old);

    Source source;
    source.bytes = Record("John Smith", "jsmith") + Record("Mary Jones", "") + "partial";
    source.fail_at_end = true;
    std::FILE* users = OpenSource(&source);
    ASSERT_NE(users, nullptr);
    {
        platform::DurableFile list;
        ASSERT_TRUE(list.Open("userfile"));
        int count = -1;
        EXPECT_EQ(CopyUsers(users, &list, &count), CopyResult::kReadFailed);
        EXPECT_EQ(count, 2);
    }  // not committed: the temporary file goes
    std::fclose(users);
    EXPECT_EQ(Contents("userfile"), "Kept Line, kept\n");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(".")) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(CopyUsersTest, ListLongerThanOneWritePiece) {
    Source source;
    std::string want;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "User Number " + std::to_string(i) + std::string(50, 'n');
        std::string alias = i % 3 ? "alias" + std::to_string(i) : "";
        source.bytes += Record(name, alias);
        want += name + (alias.empty() ? "" : ", " + alias) + "\n";
    }
    std::FILE* users = OpenSource(&source);
    ASSERT_NE(users, nullptr);
    platform::DurableFile list;
    ASSERT_TRUE(list.Open("userfile"));
    int count = -1;
    EXPECT_EQ(CopyUsers(users, &list, &count), CopyResult::kDone);
    std::fclose(users);
    EXPECT_EQ(count, 1000);
    ASSERT_TRUE(list.Commit());
    EXPECT_EQ(Contents("userfile"), want);
}

}  // namespace
}  // namespace rollcall
