// Key kinds and the case rule of user name comparisons (see user_names.h).
#include "gateway/users/user_names.h"

#include "platform/path.h"

namespace tollpost {

namespace {

unsigned LowerByte(std::string_view text, std::size_t i) {
    // Past the end reads as the terminating zero.
    return i < text.size() ? static_cast<unsigned char>(platform::LowerAscii(text[i])) : 0u;
}

}  // namespace

bool IsFullName(std::string_view key) { return key.find(' ') != std::string_view::npos; }

int CompareUserNames(std::string_view key, std::string_view stored) {
    for (std::size_t i = 0;; ++i) {
        unsigned a = LowerByte(key, i);
        unsigned b = LowerByte(stored, i);
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
}

UserListLine SplitUserListLine(std::string_view line) {
    UserListLine out;
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        out.name = line;
        return out;
    }
    out.has_comma = true;
    out.name = line.substr(0, comma);
    std::size_t start = comma + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    out.alias = line.substr(start);
    return out;
}

std::optional<std::string> NonEmptyName(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace tollpost
