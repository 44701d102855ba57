// Attachment encoding (see uuencode.h).
#include "gateway/outbound/uuencode.h"

namespace tollpost {

namespace {

inline char Encoded(unsigned value) { return static_cast<char>((value & 0x3F) + 0x20); }

}  // namespace

void EncodeGroup(const unsigned char group[3], std::FILE* out) {
    const unsigned a = group[0], b = group[1], c = group[2];
    char chars[4] = {Encoded(a >> 2), Encoded(((a & 0x03) << 4) | (b >> 4)),
                     Encoded(((b & 0x0F) << 2) | (c >> 6)), Encoded(c & 0x3F)};
    std::fwrite(chars, 1, sizeof chars, out);
}

bool UUEncode(std::FILE* out, std::FILE* in) {
    unsigned char buffer[kUULineBytes + 2];
    while (true) {
        std::size_t n = std::fread(buffer, 1, kUULineBytes, in);
        buffer[n] = 0;
        buffer[n + 1] = 0;
        std::putc(Encoded(static_cast<unsigned>(n)), out);
        for (std::size_t start = 0; start < n; start += 3) EncodeGroup(buffer + start, out);
        std::putc('\n', out);
        if (n == 0) return std::ferror(in) == 0;
    }
}

}  // namespace tollpost
