// The addressees of an outbound message (see address_block.h).
#include "gateway/outbound/address_block.h"

#include <cstring>

#include "gateway/common/address_list.h"
#include "gateway/common/text_utils.h"
#include "gateway/outbound/text_lines.h"
#include "platform/path.h"

namespace tollpost {

void ParseAddressLine(RunState& run, const char* line, char kind) {
    char copy[kAddressLineMax + 1];
    std::size_t n = std::strlen(line);
    if (n > kAddressLineMax) n = kAddressLineMax;
    std::memcpy(copy, line, n);
    copy[n] = '\0';
    CollapseBlanks(copy);

    char* value = std::strchr(copy, ':');
    value = value ? value + 1 : copy;
    while (*value == ' ' || *value == '\t') ++value;

    // The kind letter, the address, "@" and MyDom.
    char entry[1 + kAddressLineMax + 1 + sizeof(Settings::MyDom)];
    ListWalk walk;
    for (char* token = NextListItem(walk, value, ";,\\"); token != nullptr;
         token = NextListItem(walk, nullptr, ";,\\")) {
        if (run.Addresses.count >= kAddressListMax) break;
        std::size_t at = 0;
        entry[at++] = kind;
        while (*token == ' ') ++token;
        for (; *token != '\0' && *token != ','; ++token) {
            char c = *token;
            entry[at++] = c == ' ' ? '.' : platform::LowerAscii(c);
        }
        if (std::memchr(entry, '@', at) == nullptr) {
            entry[at++] = '@';
            std::string_view domain = run.settings.MyDom.view();
            std::memcpy(entry + at, domain.data(), domain.size());
            at += domain.size();
        }
        AppendAddressEntry(&run.Addresses, std::string_view(entry, at));
    }
}

void CollectAddresses(RunState& run, OutboundMessage* m) {
    const std::size_t cursor = m->cursor;
    const std::int32_t left = m->left;
    ResetAddressList(&run.Addresses);
    char kind = 'T';

    char line[kTextLineMax + 1];
    do {
        NextTextLine(run.settings, m, line);
        CollapseBlanks(line);
    } while (line[0] == '\0' && m->left > 0);

    if (platform::StartsWithNoCase(line, "To:")) {
        ResetAddressList(&run.Addresses);
        while (line[0] != '\0') {
            if (platform::StartsWithNoCase(line, "Cc:"))
                kind = 'C';
            else if (platform::StartsWithNoCase(line, "Bcc:"))
                kind = 'B';
            ParseAddressLine(run, line, kind);
            NextTextLine(run.settings, m, line);
            CollapseBlanks(line);
        }
    } else {
        ParseAddressLine(run, m->recipient.c_str(), kind);
    }
    m->cursor = cursor;
    m->left = left;
}

}  // namespace tollpost
