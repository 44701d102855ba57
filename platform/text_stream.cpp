// Text stream pieces, offsets and the look ahead (see text_stream.h).
#include "platform/text_stream.h"

#include <sys/types.h>

namespace platform {

std::size_t ReadTextPiece(std::FILE* file, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    std::size_t n = 0;
    while (n + 1 < size) {
        int c = getc_unlocked(file);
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
            // The piece is full with a carriage return: when a line feed
            // follows, the pair is the line end.
            int next = getc_unlocked(file);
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

long long StreamOffset(std::FILE* file) {
    return static_cast<long long>(::ftello(file));
}

bool SeekStream(std::FILE* file, long long offset) {
    return offset >= 0 && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool StreamAtEnd(std::FILE* file) {
    int c = getc_unlocked(file);
    if (c == EOF) return true;
    std::ungetc(c, file);
    return false;
}

}  // namespace platform
