// The header end and the uuencoded begin line (see body_lines.h).
#include "gateway/inbound/body_lines.h"

#include <cstring>
#include <string_view>

namespace tollpost {

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool IsHeaderEnd(const char* line) {
    for (const char* p = line; *p; ++p)
        if (!IsBlankOrTab(*p)) return false;
    return true;
}

bool IsBeginLine(const char* line) {
    return std::strncmp(line, "begin ", 6) == 0 && line[6] >= '0' && line[6] <= '9';
}

bool BeginLineName(const char* line, AttachmentName* name) {
    name->Clear();
    if (!IsBeginLine(line)) return false;
    // "begin %o %s": the mode's octal digits, white space, then the name up
    // to the next white space.
    const char* p = line + 6;
    while (*p >= '0' && *p <= '7') ++p;
    while (IsSpace(*p)) ++p;
    const char* start = p;
    while (*p && !IsSpace(*p)) ++p;
    std::string_view full(start, static_cast<std::size_t>(p - start));

    std::size_t cut = full.find_last_of("/\\");
    std::string_view bare = cut == std::string_view::npos ? full : full.substr(cut + 1);
    if (bare.empty() || bare == "." || bare == "..") return false;
    name->Assign(bare);  // a longer name is cut to the field
    return true;
}

}  // namespace tollpost
