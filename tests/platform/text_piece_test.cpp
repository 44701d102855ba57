// Text pieces: ReadTextPiece and ReadLinePiece take whole pieces from the
// stream's buffer; they must hand over exactly what a reader taking the
// file byte by byte hands over (the rule below, written out as that
// reader): pieces of at most size-1 bytes up to and including the line
// feed, a CR LF line end as the line feed alone, also when the carriage
// return fills the piece, zero bytes counted in the length, and the same
// stream position after each piece.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text_stream.h"

namespace {

// The rule, one byte at a time.
std::size_t BytewisePiece(std::FILE* file, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    std::size_t n = 0;
    while (n + 1 < size) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n') {
            if (n >= 2 && buffer[n - 2] == '\r') {
                buffer[n - 2] = '\n';
                --n;
            }
            break;
        }
        if (c == '\r' && n + 1 == size) {
            int next = std::fgetc(file);
            if (next == '\n')
                buffer[n - 1] = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
            break;
        }
    }
    buffer[n] = '\0';
    return n;
}

struct Piece {
    std::string bytes;
    long long offset_after;
    bool operator==(const Piece&) const = default;
};

std::FILE* StreamOf(const std::string& content) {
    std::FILE* f = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), f);
    std::rewind(f);
    return f;
}

enum class Reader { Bytewise, TextPiece, LinePiece };

// Every piece of the content with the stream position after it. The line
// reader tells no length: its pieces are kept as their text up to the
// first zero byte.
std::vector<Piece> ReadAll(const std::string& content, std::size_t size, Reader reader) {
    std::FILE* f = StreamOf(content);
    std::vector<Piece> out;
    std::vector<char> buffer(size + 1, '\x55');
    for (;;) {
        std::size_t n = 0;
        if (reader == Reader::LinePiece) {
            if (!platform::ReadLinePiece(f, buffer.data(), size)) break;
            n = std::string(buffer.data()).size();
        } else {
            n = reader == Reader::Bytewise ? BytewisePiece(f, buffer.data(), size)
                                           : platform::ReadTextPiece(f, buffer.data(), size);
            if (n == 0) break;
        }
        EXPECT_EQ(buffer[n], '\0');
        out.push_back({std::string(buffer.data(), n), platform::StreamOffset(f)});
    }
    std::fclose(f);
    return out;
}

// The pieces as the line reader tells them: each cut at its first zero.
std::vector<Piece> AsText(std::vector<Piece> pieces) {
    for (Piece& p : pieces) p.bytes = std::string(p.bytes.c_str());
    return pieces;
}

TEST(TextPieces, EdgesOfTheRule) {
    const std::vector<std::string> contents = {
        "",
        "\n",
        "one line\n",
        "no line feed at the end",
        "crlf\r\nsecond\r\n",
        "\r\n\r\n\r",
        "lone\rcarriage\rreturns\r",
        "abc\r\ndef",
        std::string("zero\0bytes\0\n\0", 13),
        std::string("\0\0\0", 3),
        std::string(1000, 'x') + "\r\n" + std::string(7, 'y'),
        "12345678\r\n",
        "1234567\r\n",
        "123456789\r\n",
        "1234567\r",
        "1234567\rX",
    };
    for (std::size_t size : {1u, 2u, 3u, 8u, 9u, 10u, 80u, 500u}) {
        for (const std::string& c : contents) {
            SCOPED_TRACE("size " + std::to_string(size) + " content of " + std::to_string(c.size()) + " bytes");
            auto want = ReadAll(c, size, Reader::Bytewise);
            EXPECT_EQ(ReadAll(c, size, Reader::TextPiece), want);
            EXPECT_EQ(AsText(ReadAll(c, size, Reader::LinePiece)), AsText(want));
        }
    }
}

TEST(TextPieces, RandomTextsOfCarriageReturnsFeedsAndZeros) {
    std::mt19937 rng(12);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\0', ' ', '\x01', '\xff'};
    for (int round = 0; round < 400; ++round) {
        std::string c;
        std::size_t length = rng() % 300;
        for (std::size_t i = 0; i < length; ++i) c.push_back(alphabet[rng() % sizeof alphabet]);
        std::size_t size = 1 + rng() % 40;
        SCOPED_TRACE("round " + std::to_string(round));
        auto want = ReadAll(c, size, Reader::Bytewise);
        EXPECT_EQ(ReadAll(c, size, Reader::TextPiece), want);
        EXPECT_EQ(AsText(ReadAll(c, size, Reader::LinePiece)), AsText(want));
    }
}

}  // namespace
