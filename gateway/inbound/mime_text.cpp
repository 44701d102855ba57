// Shaping decoded MIME text for the body reader (see mime_text.h).
#include "gateway/inbound/mime_text.h"

#include <vector>

#include "platform/charset.h"

namespace tollpost {

namespace {

// Splits at line feeds; a last line without one counts when it is not empty.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::size_t QuoteDepth(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '>') ++n;
    return n;
}

}  // namespace

std::string NormalizeLineEnds(std::string_view text) {
    if (text.find_first_of(std::string_view("\r\0", 2)) == std::string_view::npos)
        return std::string(text);  // the usual case: nothing to change
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0') continue;
        if (c == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string UnflowText(std::string_view text, bool delsp) {
    std::string out;
    out.reserve(text.size());
    std::string paragraph;
    std::size_t depth = 0;
    bool open = false;  // a paragraph waits for its next line
    auto close = [&]() {
        if (depth > 0) out.append(depth, '>').push_back(' ');
        out += paragraph;
        out.push_back('\n');
        paragraph.clear();
        open = false;
    };
    for (std::string_view line : Lines(text)) {
        std::size_t d = QuoteDepth(line);
        std::string_view body = line.substr(d);
        if (!body.empty() && body.front() == ' ') body.remove_prefix(1);  // stuffed blank
        if (open && d != depth) close();
        depth = d;
        bool soft = !body.empty() && body.back() == ' ' && body != "-- ";
        if (soft && delsp) body.remove_suffix(1);
        paragraph.append(body.data(), body.size());
        open = true;
        if (!soft) close();
    }
    if (open) close();
    return out;
}

std::string CleanHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    bool blank = false;
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out.push_back(' ');
        blank = false;
        out.push_back(c);
    }
    return out;
}

void AppendBrokenLine(std::string_view line, std::size_t max, std::string_view charset,
                      std::string_view continuation, std::string* out) {
    bool first = true;
    do {
        std::string_view head = first ? std::string_view() : continuation;
        std::size_t room = max > head.size() + 1 ? max - head.size() : 1;
        std::size_t take = line.size();
        std::size_t skip = 0;
        if (take > room) {
            std::size_t blank = line.rfind(' ', room);
            if (blank != std::string_view::npos && blank > 0) {
                take = blank;
                skip = 1;
            } else {
                take = platform::CharacterCut(line, room, charset);
                if (take == 0) take = room;
            }
        }
        out->append(head.data(), head.size());
        out->append(line.data(), take);
        out->push_back('\n');
        line.remove_prefix(take + skip);
        first = false;
    } while (!line.empty());
}

}  // namespace tollpost
