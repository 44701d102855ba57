// Header pieces as text for the msgbase tool (see fields.h).
#include "tools/msgbase/fields.h"

#include <cstdio>

#include "msgapi/dos_time.h"
#include "platform/path.h"

namespace msgbase_tool {

namespace {

struct AttributeName {
    const char* name;
    std::uint32_t bit;
};

// The names a sysop can give to post, in bit order.
constexpr AttributeName kNames[] = {
    {"private", msgapi::kAttrPrivate},
    {"crash", msgapi::kAttrCrash},
    {"received", msgapi::kAttrReceived},
    {"sent", msgapi::kAttrSent},
    {"file", msgapi::kAttrFile},
    {"transit", msgapi::kAttrTransit},
    {"orphan", msgapi::kAttrOrphan},
    {"kill", msgapi::kAttrKill},
    {"local", msgapi::kAttrLocal},
    {"hold", msgapi::kAttrHold},
    {"freq", msgapi::kAttrFileRequest},
    {"rrq", msgapi::kAttrReceiptRequest},
    {"receipt", msgapi::kAttrIsReceipt},
    {"audit", msgapi::kAttrAudit},
    {"update", msgapi::kAttrUpdate},
    {"scanned", msgapi::kAttrScanned},
};

// Shown but never given: the Squish library sets it on every message it
// stores, so it would otherwise print as a number on every line.
constexpr AttributeName kUniqueIdValid = {"uid", msgapi::kAttrUniqueIdValid};

}  // namespace

std::string FormatAttributes(std::uint32_t attr) {
    std::string out;
    std::uint32_t named = 0;
    auto add = [&](const AttributeName& entry) {
        if (!(attr & entry.bit)) return;
        if (!out.empty()) out += ',';
        out += entry.name;
        named |= entry.bit;
    };
    for (const AttributeName& entry : kNames) add(entry);
    add(kUniqueIdValid);
    std::uint32_t rest = attr & ~named;
    if (rest) {
        char number[16];
        std::snprintf(number, sizeof number, "0x%08x", static_cast<unsigned>(rest));
        if (!out.empty()) out += ',';
        out += number;
    }
    return out.empty() ? "-" : out;
}

bool ParseAttributes(std::string_view list, std::uint32_t* attr, std::string* bad) {
    std::uint32_t bits = 0;
    while (true) {
        std::size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        bool known = false;
        for (const AttributeName& entry : kNames) {
            if (platform::EqualNoCase(name, entry.name)) {
                bits |= entry.bit;
                known = true;
                break;
            }
        }
        if (!known) {
            *bad = std::string(name);
            return false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    *attr = bits;
    return true;
}

std::string FormatStamp(const msgapi::Stamp& stamp) {
    if (stamp.date == 0) return "none";
    std::tm when{};
    msgapi::UnpackDate(stamp.date, &when);
    msgapi::UnpackTime(stamp.time, &when);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1900 + when.tm_year,
                  when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    return text;
}

std::string FormatAddress(const msgapi::Address& address) {
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u/%u.%u", address.zone, address.net, address.node,
                  address.point);
    return text;
}

std::string Printable(std::string_view text) {
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace msgbase_tool
