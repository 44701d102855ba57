// The header-line rule and the field bound of the inbound side (see
// header_lines.h). Owns nothing beyond the reader's two piece buffers.
#include "gateway/inbound/header_lines.h"

#include <cstring>

#include "gateway/common/text_utils.h"
#include "platform/text_stream.h"

namespace tollpost {

bool StartsHeaderField(const char* collapsed) {
    const char* colon = std::strchr(collapsed, ':');
    if (colon == nullptr) return false;
    const char* blank = std::strchr(collapsed, ' ');
    return blank == nullptr || colon < blank;
}

bool HeaderPieceReader::Next() {
    starts_line = length == 0 || EndsLine();
    length = platform::ReadTextPiece(file, piece, sizeof piece);
    if (length == 0) {
        line[0] = '\0';
        kind = HeaderPieceKind::End;
        return false;
    }
    std::size_t n = std::strlen(piece);  // up to a zero byte, as a text line
    std::memcpy(line, piece, n);
    if (n > 0 && line[n - 1] == '\n') --n;
    line[n] = '\0';
    CollapseBlanks(line);
    if (line[0] == '\0')
        kind = HeaderPieceKind::End;
    else
        kind = StartsHeaderField(line) ? HeaderPieceKind::Field : HeaderPieceKind::Continuation;
    return true;
}

bool HeaderFieldBound::Take(std::size_t piece) {
    if (length + piece + 2 > kHeaderFieldMax) return false;
    length += piece + 1;
    return true;
}

}  // namespace tollpost
