// The outbound text, line by line (see text_lines.h).
#include "gateway/outbound/text_lines.h"

namespace tollpost {

namespace {

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == 0x8D || c == '\0'; }

// Consumes the line end at the cursor (CR LF as one), if there is one.
bool ConsumeLineEnd(OutboundMessage* m) {
    if (m->left <= 0) return false;
    const char* text = m->text;
    unsigned char c = static_cast<unsigned char>(text[m->cursor]);
    if (!IsLineEnd(c)) return false;
    if (c == '\r' && m->left > 1 && text[m->cursor + 1] == '\n') {
        ++m->cursor;
        --m->left;
    }
    ++m->cursor;
    --m->left;
    return true;
}

}  // namespace

void NextTextLine(const Settings& settings, OutboundMessage* m, char* line) {
    const std::size_t width = static_cast<std::size_t>(settings.TextWidth);
    const char* text = m->text;
    std::size_t taken = 0;
    m->wrapped = false;
    while (m->left > 0 && taken < kTextLineMax) {
        if (taken == width) {
            line[taken] = '\0';
            // A line that fits the width exactly ends here with its line end.
            if (ConsumeLineEnd(m)) return;
            m->wrapped = true;
            // A blank right after the width is the break, and goes with it.
            if (text[m->cursor] == ' ') {
                ++m->cursor;
                --m->left;
                if (ConsumeLineEnd(m)) m->wrapped = false;
                return;
            }
            // Else the last blank after the first character: the bytes after
            // it are given back, and the next line begins after it.
            for (std::size_t k = taken - 1; k >= 1; --k) {
                if (line[k] == ' ') {
                    std::size_t back = taken - k - 1;
                    m->cursor -= back;
                    m->left += static_cast<std::int32_t>(back);
                    line[k] = '\0';
                    return;
                }
            }
            // No blank: cut at the width.
            return;
        }
        if (text[m->cursor] == '\r' && m->left > 1 && text[m->cursor + 1] == '\n') {
            ++m->cursor;
            --m->left;
        }
        unsigned char c = static_cast<unsigned char>(text[m->cursor]);
        ++m->cursor;
        --m->left;
        if (IsLineEnd(c)) break;
        line[taken++] = static_cast<char>(c);
    }
    line[taken] = '\0';
}

}  // namespace tollpost
