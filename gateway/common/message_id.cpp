// The gateway's own Message-IDs (see message_id.h).
#include "gateway/common/message_id.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <cstring>

namespace tollpost {

namespace {

bool IsPlain(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && c < 0x80 && std::strchr("!#$%&'*+-/?^_`{|}~", c) != nullptr;
}

// The domain as a dot-atom: plain characters and single dots between them.
std::string DomainPart(std::string_view domain) {
    std::string out;
    for (unsigned char c : domain) {
        if (c == '.') {
            if (!out.empty() && out.back() != '.') out += '.';
        } else if (IsPlain(c)) {
            out += static_cast<char>(c);
        }
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out.empty() ? std::string("tollpost.invalid") : out;
}

std::uint32_t Hash(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    return hash;
}

}  // namespace

std::string MessageIdOfMsgid(std::string_view msgid, std::string_view domain) {
    // Blanks at the ends go, and a run of blanks is one.
    std::size_t start = 0, end = msgid.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (start < end && blank(msgid[start])) ++start;
    while (end > start && blank(msgid[end - 1])) --end;
    if (start == end || end - start > kMsgidValueMax) return std::string();
    std::string left = "fido.";
    bool after_blank = false;
    for (std::size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(msgid[i]);
        if (blank(static_cast<char>(c))) {
            after_blank = true;
            continue;
        }
        if (after_blank) left += '.';
        after_blank = false;
        if (IsPlain(c)) {
            left += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            left += hex;
        }
    }
    return "<" + left + "@" + DomainPart(domain) + ">";
}

std::string MsgidOfMessageId(std::string_view message_id, std::string_view domain) {
    const std::string tail = "@" + DomainPart(domain) + ">";
    constexpr std::string_view kHead = "<fido.";
    if (message_id.size() <= kHead.size() + tail.size() || message_id.substr(0, kHead.size()) != kHead ||
        message_id.substr(message_id.size() - tail.size()) != tail)
        return std::string();
    std::string_view left = message_id.substr(kHead.size(), message_id.size() - kHead.size() - tail.size());
    std::string msgid;
    for (std::size_t i = 0; i < left.size(); ++i) {
        char c = left[i];
        if (c == '.') {
            msgid += ' ';
        } else if (c == '=' && i + 2 < left.size() && std::isxdigit(static_cast<unsigned char>(left[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(left[i + 2]))) {
            msgid += static_cast<char>(std::stoi(std::string(left.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            msgid += c;
        }
    }
    // Only an id this gateway would make of the value names it.
    return MessageIdOfMsgid(msgid, domain) == message_id ? msgid : std::string();
}

std::string MessageIdOfMessage(std::string_view area_path, char kind, std::uint32_t id,
                               std::uint32_t written, std::string_view domain) {
    // The last part of the path, without its separators.
    std::string_view path = area_path;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    std::size_t cut = path.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? path : path.substr(cut + 1);
    std::string tag;
    for (unsigned char c : base) {
        if (tag.size() >= 24) break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_')
            tag += static_cast<char>(c);
    }
    if (tag.empty()) tag = "area";
    char rest[64];
    std::snprintf(rest, sizeof rest, "-%08x.%c%lu.%08x", Hash(area_path), kind == 'u' ? 'u' : 'n',
                  static_cast<unsigned long>(id), written);
    return "<" + tag + rest + "@" + DomainPart(domain) + ">";
}

}  // namespace tollpost
