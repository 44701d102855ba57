// The FidoNet address text (see fido_address.h).
#include "msgapi/fido_address.h"

#include <climits>
#include <cstdint>

namespace msgapi {

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The number the text begins with: blanks, a sign, then digits up to the
// first other character, held within the int range, kept in 16 bits.
std::uint16_t LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsWhite(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<std::uint16_t>(static_cast<int>(value));
}

// One to five digits and nothing else, at most 65535.
bool IsNumber16(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n <= 0xFFFF;
}

}  // namespace

Address ReadAddress(std::string_view text) {
    Address a;
    std::size_t start = 0;
    bool dot = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint16_t* field = text[i] == ':'   ? &a.zone
                               : text[i] == '/' ? &a.net
                               : text[i] == '.' ? &a.node
                                                : nullptr;
        if (field == nullptr) continue;
        *field = LeadingNumber(text.substr(start, i - start));
        start = i + 1;
        if (text[i] == '.') dot = true;
    }
    std::uint16_t last = LeadingNumber(text.substr(start));
    if (dot)
        a.point = last;
    else
        a.node = last;
    return a;
}

bool ParseAddress(std::string_view text, Address* address) {
    std::size_t colon = text.find(':');
    std::size_t slash = text.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon)
        return false;
    std::size_t dot = text.find('.', slash);
    std::string_view node = text.substr(
        slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1);
    if (!IsNumber16(text.substr(0, colon)) ||
        !IsNumber16(text.substr(colon + 1, slash - colon - 1)) || !IsNumber16(node))
        return false;
    if (dot != std::string_view::npos && !IsNumber16(text.substr(dot + 1))) return false;
    *address = ReadAddress(text);
    return true;
}

}  // namespace msgapi
