// Text utilities (see text_utils.h).
#include "gateway/common/text_utils.h"

#include <cstring>

namespace tollpost {

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

char* TrimTrailingBlanks(char* text) {
    std::size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
    return text;
}

char* CollapseBlanks(char* text) {
    char work[kCollapseArea];
    std::size_t n = 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    for (; *p != '\0' && n < kCollapseArea - 1; ++p) {
        char c = *p;
        bool blank = (c == ' ' || c == '\t');
        if (blank && n > 0 && work[n - 1] == ' ') continue;
        work[n++] = blank ? ' ' : c;
    }
    while (n > 0 && work[n - 1] == ' ') --n;
    work[n] = '\0';
    // The result is never longer than the text, so it fits where the text was.
    std::memcpy(text, work, n + 1);
    return text;
}

bool CharInSet(int c, const char* set) {
    if (c == '\0') return false;
    for (; *set != '\0'; ++set)
        if (static_cast<unsigned char>(*set) == static_cast<unsigned char>(c)) return true;
    return false;
}

char* NextListItem(ListWalk& walk, char* text, const char* separators) {
    if (text != nullptr) {
        walk.next = text;
        walk.end = ' ';  // anything but zero: the list has items left
    }
    if (walk.end == '\0' || walk.next == nullptr) return nullptr;

    char* p = walk.next;
    while (IsWhite(*p)) ++p;
    walk.start = p;

    bool quoted = false;
    int depth = 0;
    for (; *p != '\0'; ++p) {
        char c = *p;
        if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (depth > 0) {
            if (c == '(') ++depth;
            else if (c == ')') --depth;
        } else if (c == '(') {
            depth = 1;
        } else if (CharInSet(c, separators)) {
            break;
        }
    }

    walk.end = *p;
    // Past the text's own zero only when the walk is exhausted; never read then.
    walk.next = p + 1;
    *p = '\0';
    for (char* q = p; q > walk.start && IsWhite(q[-1]);) *--q = '\0';
    return walk.start;
}

}  // namespace tollpost
