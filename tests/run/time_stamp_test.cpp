// The time-stamp file: 4 bytes, signed little-endian, read back as written.
#include "gateway/run/time_stamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tollpost {
namespace {

std::string Bytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
    if (f) std::fclose(f);
    return bytes;
}

TEST(TimeStamp, WrittenAndRead) {
    char pattern[] = "/tmp/tollpost-stamp-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, path = dir + "/LASTLOOK.MMN";

    EXPECT_EQ(ReadTimeStamp(path), 0);  // missing
    ASSERT_TRUE(WriteTimeStamp(path, 0x01020304));
    EXPECT_EQ(Bytes(path), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(ReadTimeStamp(dir + "/lastlook.mmn"), 0x01020304);
    ASSERT_TRUE(WriteTimeStamp(path, -2));
    EXPECT_EQ(Bytes(path), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(ReadTimeStamp(path), -2);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("abc", f);  // too short to hold a stamp
    std::fclose(f);
    EXPECT_EQ(ReadTimeStamp(path), 0);

    EXPECT_FALSE(WriteTimeStamp(dir + "/none/LASTLOOK.MMN", 5));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace tollpost
