// Text stream pieces, offsets and the look ahead (see text_stream.h).
#include "platform/text_stream.h"

#include <string.h>
#include <sys/types.h>

#include <climits>
#include <cstring>

namespace platform {

std::size_t ReadTextPiece(std::FILE* file, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    // fgets takes the piece from the stream's buffer in one go. It stores
    // at most size-1 bytes and a zero after them; the bytes behind that zero
    // keep this fill, so the last zero of the buffer is the one fgets wrote,
    // however many zero bytes the piece itself holds.
    int limit = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    std::memset(buffer, '\n', static_cast<std::size_t>(limit));
    if (std::fgets(buffer, limit, file) == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    const char* zero = static_cast<const char*>(::memrchr(buffer, '\0', static_cast<std::size_t>(limit)));
    std::size_t n = static_cast<std::size_t>(zero - buffer);
    if (n >= 2 && buffer[n - 1] == '\n' && buffer[n - 2] == '\r') {
        buffer[n - 2] = '\n';
        buffer[--n] = '\0';
    } else if (n + 1 == static_cast<std::size_t>(limit) && buffer[n - 1] == '\r') {
        // The piece is full with a carriage return: when a line feed
        // follows, the pair is the line end.
        int next = getc_unlocked(file);
        if (next == '\n')
            buffer[n - 1] = '\n';
        else if (next != EOF)
            std::ungetc(next, file);
    }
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
