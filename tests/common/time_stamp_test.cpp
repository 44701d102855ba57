// The time-stamp file: 4 bytes, signed little-endian, read back as written,
// and replaced whole by a new copy (never rewritten in place).
#include "gateway/common/time_stamp.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tollpost {
namespace {

namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    if (f) std::fclose(f);
    return bytes;
}

void Put(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The names in a folder, hidden ones (temporary files) included, sorted.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class TimeStamp : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    tollpost_test::ScratchFolder scratch_{"tollpost-stamp"};
    std::string dir_ = scratch_.path();
};

TEST_F(TimeStamp, WrittenAndRead) {
    const std::string path = dir_ + "/LASTLOOK.MMN";
    EXPECT_EQ(ReadTimeStamp(path), 0);  // missing
    ASSERT_TRUE(WriteTimeStamp(path, 0x01020304));
    EXPECT_EQ(Bytes(path), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(ReadTimeStamp(dir_ + "/lastlook.mmn"), 0x01020304);
    ASSERT_TRUE(WriteTimeStamp(path, -2));
    EXPECT_EQ(Bytes(path), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(ReadTimeStamp(path), -2);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"LASTLOOK.MMN"});  // no temporary file left

    Put(path, "abc");  // too short to hold a stamp
    EXPECT_EQ(ReadTimeStamp(path), 0);
    Put(path, "");     // what an interrupted rewrite in place would leave
    EXPECT_EQ(ReadTimeStamp(path), 0);
}

TEST_F(TimeStamp, ReplacedWholeNotRewrittenInPlace) {
    const std::string path = dir_ + "/LASTLOOK.MMN";
    ASSERT_TRUE(WriteTimeStamp(path, 7));
    // A reader that opened the old stamp goes on seeing it whole: the new
    // one is a new file that took the name.
    std::FILE* old = std::fopen(path.c_str(), "rb");
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(WriteTimeStamp(path, 8));
    unsigned char bytes[8];
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, old), 4u);
    EXPECT_EQ(bytes[0], 7);
    std::fclose(old);
    EXPECT_EQ(ReadTimeStamp(path), 8);
}

TEST_F(TimeStamp, FileInAnotherCaseIsTheOneReplaced) {
    Put(dir_ + "/lastlook.mmn", std::string("\x01\x00\x00\x00", 4));
    ASSERT_TRUE(WriteTimeStamp(dir_ + "/LASTLOOK.MMN", 0x11223344));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"lastlook.mmn"});
    EXPECT_EQ(Bytes(dir_ + "/lastlook.mmn"), std::string("\x44\x33\x22\x11", 4));
}

TEST_F(TimeStamp, FailedWriteLeavesEverythingAsItWas) {
    // No folder to write into.
    EXPECT_FALSE(WriteTimeStamp(dir_ + "/none/LASTLOOK.MMN", 5));
    EXPECT_TRUE(Names(dir_).empty());

    // A folder standing at the stamp's name is not replaced, and no
    // temporary file stays behind.
    fs::create_directory(dir_ + "/LASTLOOK.MMN");
    Put(dir_ + "/LASTLOOK.MMN/keep", "x");
    EXPECT_FALSE(WriteTimeStamp(dir_ + "/LASTLOOK.MMN", 5));
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"LASTLOOK.MMN"});
    EXPECT_EQ(Bytes(dir_ + "/LASTLOOK.MMN/keep"), "x");
}

}  // namespace
}  // namespace tollpost
