// The mailbox form of a sender (see mailbox.h).
#include "gateway/common/mailbox.h"

#include <cstring>

namespace tollpost {

namespace {

// RFC 5322 atext, and the bytes above 127 as RFC 6532 allows them.
bool IsAtomCharacter(unsigned char c) {
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr;
}

}  // namespace

std::string CleanName(std::string_view name) {
    std::string clean;
    clean.reserve(name.size());
    bool blank = false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == ' ') {
            blank = true;
            continue;
        }
        if (blank && !clean.empty()) clean += ' ';
        blank = false;
        clean += static_cast<char>(c);
    }
    return clean;
}

std::string DisplayName(std::string_view name) {
    std::string clean = CleanName(name);
    bool words = true;
    for (unsigned char c : clean)
        if (c != ' ' && !IsAtomCharacter(c)) words = false;
    if (words) return clean;
    std::string quoted = "\"";
    for (char c : clean) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string MailboxWithDisplay(std::string_view display, std::string_view address) {
    if (display.empty()) return std::string(address);
    std::string mailbox(display);
    mailbox += " <";
    mailbox.append(address);
    mailbox += '>';
    return mailbox;
}

std::string MailboxText(std::string_view name, std::string_view address) {
    return MailboxWithDisplay(DisplayName(name), address);
}

}  // namespace tollpost
