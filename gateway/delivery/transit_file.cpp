// The transit file's envelope line (see transit_file.h).
#include "gateway/delivery/transit_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace tollpost {

namespace {

constexpr std::size_t kPieceRoom = 128;

bool IsWordEnd(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::string EnvelopeLine(std::string_view sender, std::string_view recipient) {
    std::string line = "From ";
    line.append(sender);
    line += ' ';
    line.append(recipient);
    line += " \n";
    return line;
}

bool ReadEnvelopeLine(std::FILE* transit, TransitEnvelope* envelope) {
    envelope->sender.clear();
    envelope->recipient.clear();
    std::string line;
    char piece[kPieceRoom];
    bool got = false;
    while (platform::ReadLinePiece(transit, piece, sizeof piece)) {
        got = true;
        std::size_t n = std::strlen(piece);
        bool ends = n > 0 && piece[n - 1] == '\n';
        if (ends) --n;
        if (line.size() < kEnvelopeRoom - 1)
            line.append(piece, std::min(n, kEnvelopeRoom - 1 - line.size()));
        if (ends) break;
    }
    if (line.size() <= 5) return got;
    std::size_t at = 5;
    std::string* words[2] = {&envelope->sender, &envelope->recipient};
    for (std::string* word : words) {
        while (at < line.size() && IsWordEnd(line[at])) ++at;
        std::size_t start = at;
        while (at < line.size() && !IsWordEnd(line[at])) ++at;
        word->assign(line, start, at - start);
    }
    return got;
}

}  // namespace tollpost
