// Control-line values and the Message-ID of an outbound message (see
// message_identity.h).
#include "gateway/outbound/message_identity.h"

#include "gateway/common/message_id.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// The value of a control line `line` (without its 0x01) named `name`, or
// false when it is another line.
bool ValueOfLine(std::string_view line, std::string_view name, std::string* value) {
    if (line.size() <= name.size() || line[name.size()] != ':' ||
        !platform::StartsWithNoCase(line, name))
        return false;
    std::string_view rest = line.substr(name.size() + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    value->assign(rest);
    return true;
}

}  // namespace

std::string KludgeValue(const char* control, std::size_t control_length, const char* text,
                        std::size_t text_length, std::string_view name) {
    std::string value;
    // The control information: entries each begun by 0x01, ended by the
    // next one or the closing zero byte.
    std::size_t i = 0;
    while (control != nullptr && i < control_length && control[i] != '\0') {
        if (control[i] == '\x01') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < control_length && control[end] != '\0' && control[end] != '\x01') ++end;
        if (ValueOfLine(std::string_view(control + i, end - i), name, &value)) return value;
        i = end;
    }
    // The lines begun by 0x01 at the start of the text.
    i = 0;
    while (text != nullptr && i < text_length && text[i] == '\x01') {
        std::size_t end = i + 1;
        while (end < text_length && text[end] != '\r' && text[end] != '\n' && text[end] != '\0' &&
               static_cast<unsigned char>(text[end]) != 0x8D)
            ++end;
        if (ValueOfLine(std::string_view(text + i + 1, end - i - 1), name, &value)) return value;
        while (end < text_length && (text[end] == '\r' || text[end] == '\n')) ++end;
        i = end;
    }
    return std::string();
}

std::string OutboundMessageId(const Settings& settings, const AreaSpec& scan_area,
                              const MessageHeader& header, std::uint32_t number,
                              std::string_view msgid) {
    std::string id = MessageIdOfMsgid(msgid, settings.MyDom.view());
    if (!id.empty()) return id;
    std::uint32_t unique = UniqueId(header);
    std::uint32_t written = (static_cast<std::uint32_t>(header.written.date) << 16) | header.written.time;
    return MessageIdOfMessage(scan_area.path.view(), unique != 0 ? 'u' : 'n', unique != 0 ? unique : number,
                              written, settings.MyDom.view());
}

}  // namespace tollpost
