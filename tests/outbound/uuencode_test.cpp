// UUEncode and EncodeGroup: line lengths, the blank for the value 0, the
// last line of a lone blank, and a file that fails while it is read.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "gateway/outbound/uuencode.h"

namespace tollpost {
namespace {

std::string Read(std::FILE* f) {
    std::rewind(f);
    std::string out;
    int c;
    while ((c = std::getc(f)) != EOF) out.push_back(static_cast<char>(c));
    return out;
}

std::string Encode(const std::string& bytes) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), in);
    std::rewind(in);
    EXPECT_TRUE(UUEncode(out, in));
    std::string text = Read(out);
    std::fclose(in);
    std::fclose(out);
    return text;
}

std::string Group(unsigned char a, unsigned char b, unsigned char c) {
    std::FILE* out = std::tmpfile();
    const unsigned char group[3] = {a, b, c};
    EncodeGroup(group, out);
    std::string text = Read(out);
    std::fclose(out);
    return text;
}

TEST(UUEncode, Groups) {
    EXPECT_EQ(Group(0, 0, 0), "    ");
    EXPECT_EQ(Group(0xFF, 0xFF, 0xFF), "____");
    EXPECT_EQ(Group('C', 'a', 't'), "0V%T");
}

TEST(UUEncode, Lines) {
    EXPECT_EQ(Encode(""), " \n");
    EXPECT_EQ(Encode("Cat"), "#0V%T\n \n");
    std::string full = Encode(std::string(45, 'x'));
    ASSERT_EQ(full.size(), 1u + 60u + 1u + 2u);
    EXPECT_EQ(full[0], 'M');
    EXPECT_EQ(full.substr(61), "\n \n");
    std::string more = Encode(std::string(46, 'x'));
    EXPECT_EQ(more.substr(62), "!>   \n \n");  // one byte, its filler zero
}

// A stream that gives `left` bytes of 'x' and then fails with EIO, as a
// file on a failing disk does.
ssize_t FailingRead(void* cookie, char* buffer, std::size_t size) {
    std::size_t* left = static_cast<std::size_t*>(cookie);
    if (*left == 0) {
        errno = EIO;
        return -1;
    }
    std::size_t n = size < *left ? size : *left;
    std::memset(buffer, 'x', n);
    *left -= n;
    return static_cast<ssize_t>(n);
}

// The encoding of a file that fails part way is no whole file: the caller
// is told, so that a cut attachment never goes out as the file.
TEST(UUEncode, AReadErrorIsReturned) {
    for (std::size_t before : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
        std::size_t left = before;
        cookie_io_functions_t io{FailingRead, nullptr, nullptr, nullptr};
        std::FILE* in = fopencookie(&left, "r", io);
        ASSERT_NE(in, nullptr);
        std::FILE* out = std::tmpfile();
        EXPECT_FALSE(UUEncode(out, in)) << before;
        std::fclose(in);
        std::fclose(out);
    }
}

}  // namespace
}  // namespace tollpost
