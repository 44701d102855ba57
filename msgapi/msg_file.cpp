// The *.MSG file format: message file names, the 190-byte header, the
// address control lines and the body split (see msg_file.h). Pure byte
// translation; a damaged body is read as far as it goes, never past it.
#include "msgapi/msg_file.h"

#include <charconv>
#include <cstring>

#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/path.h"

namespace msgapi {
namespace detail {

namespace {

// Copies a text field; a text that fills the whole field is cut by one so
// that the field ends with its zero byte.
void PutField(unsigned char* out, const char* in, std::size_t size) {
    std::memcpy(out, in, size);
    if (std::memchr(in, 0, size) == nullptr) out[size - 1] = 0;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Reads an unsigned decimal number at text[*pos]; false when there is none.
bool TakeNumber(std::string_view text, std::size_t* pos, std::uint16_t* value) {
    std::size_t start = *pos;
    unsigned long v = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        v = v * 10 + static_cast<unsigned long>(text[*pos] - '0');
        if (v > 0xFFFF) return false;
        ++*pos;
    }
    if (*pos == start) return false;
    *value = static_cast<std::uint16_t>(v);
    return true;
}

bool TakeChar(std::string_view text, std::size_t* pos, char c) {
    if (*pos < text.size() && text[*pos] == c) {
        ++*pos;
        return true;
    }
    return false;
}

// "z:n/n" of an INTL line; only the zone is kept, net and node come from
// the 190-byte header.
bool TakeAddress(std::string_view text, std::size_t* pos, std::uint16_t* zone) {
    std::uint16_t net = 0, node = 0;
    return TakeNumber(text, pos, zone) && TakeChar(text, pos, ':') && TakeNumber(text, pos, &net) &&
           TakeChar(text, pos, '/') && TakeNumber(text, pos, &node);
}

// Fills zones and points from one control line ("INTL ...", "FMPT n", "TOPT n").
void ApplyAddressLine(std::string_view line, Header* h) {
    std::size_t pos = 5;
    if (HasPrefix(line, "INTL ")) {
        std::uint16_t dzone = 0, ozone = 0;
        if (TakeAddress(line, &pos, &dzone) && TakeChar(line, &pos, ' ') &&
            TakeAddress(line, &pos, &ozone)) {
            h->dest.zone = dzone;
            h->orig.zone = ozone;
        }
    } else if (HasPrefix(line, "FMPT ")) {
        std::uint16_t point = 0;
        if (TakeNumber(line, &pos, &point)) h->orig.point = point;
    } else if (HasPrefix(line, "TOPT ")) {
        std::uint16_t point = 0;
        if (TakeNumber(line, &pos, &point)) h->dest.point = point;
    }
}

bool IsAddressLine(std::string_view line) {
    return HasPrefix(line, "INTL ") || HasPrefix(line, "FMPT ") || HasPrefix(line, "TOPT ");
}

// The 238-byte header of a 190-byte header, before the control lines add
// zones and points.
void DecodeMsgHeader(const unsigned char in[kMsgHeaderSize], Header* h) {
    *h = Header{};
    std::memcpy(h->from, in + 0, 36);
    std::memcpy(h->to, in + 36, 36);
    std::memcpy(h->subject, in + 72, 72);
    std::memcpy(h->ftsc_date, in + 144, 20);
    h->dest.node = platform::GetLe16(in + 166);
    h->orig.node = platform::GetLe16(in + 168);
    h->orig.net = platform::GetLe16(in + 172);
    h->dest.net = platform::GetLe16(in + 174);
    h->written.date = platform::GetLe16(in + 176);
    h->written.time = platform::GetLe16(in + 178);
    h->arrived.date = platform::GetLe16(in + 180);
    h->arrived.time = platform::GetLe16(in + 182);
    h->reply_to = platform::GetLe16(in + 184);
    h->attr = platform::GetLe16(in + 186);
    h->replies[0] = platform::GetLe16(in + 188);
    h->orig.zone = DefaultZone();
    h->dest.zone = DefaultZone();
}

}  // namespace

std::uint32_t MsgFileNumber(std::string_view name) {
    if (name.size() < 5 || !platform::EndsWithNoCase(name, ".msg")) return 0;
    std::string_view digits = name.substr(0, name.size() - 4);
    std::uint32_t n = 0;
    // "007.msg" is no message file: message 7 is the file "7.msg".
    if (digits.size() > 1 && digits[0] == '0') return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return 0;
    // The numbers at the very top stand for "current", "previous" and
    // "next" (and all ones for a failure): a file so named is no message.
    if (n > kHighestFileNumber) return 0;
    return n;
}

void EncodeMsgHeader(const Header& h, unsigned char out[kMsgHeaderSize]) {
    std::memset(out, 0, kMsgHeaderSize);
    PutField(out + 0, h.from, 36);
    PutField(out + 36, h.to, 36);
    PutField(out + 72, h.subject, 72);
    char date[20];
    if (h.written.date != 0 || h.written.time != 0) {
        FormatTextDate(h.written, date);
    } else {
        // No date written to make it from: the header's own text date.
        std::memcpy(date, h.ftsc_date, 20);
        date[19] = 0;
    }
    std::memcpy(out + 144, date, 20);
    platform::PutLe16(out + 164, 0);  // times read
    platform::PutLe16(out + 166, h.dest.node);
    platform::PutLe16(out + 168, h.orig.node);
    platform::PutLe16(out + 170, 0);  // cost
    platform::PutLe16(out + 172, h.orig.net);
    platform::PutLe16(out + 174, h.dest.net);
    platform::PutLe16(out + 176, h.written.date);
    platform::PutLe16(out + 178, h.written.time);
    platform::PutLe16(out + 180, h.arrived.date);
    platform::PutLe16(out + 182, h.arrived.time);
    platform::PutLe16(out + 184, static_cast<std::uint16_t>(h.reply_to));
    platform::PutLe16(out + 186, static_cast<std::uint16_t>(h.attr & 0xFFFF));
    platform::PutLe16(out + 188, static_cast<std::uint16_t>(h.replies[0]));
}

std::string MsgControlLines(const Header& h, const char* control, std::uint32_t length) {
    std::string lines;
    // Zone 0 is no address: a message without both gets no INTL line, and
    // a reader gives it the default zone.
    if (h.dest.zone != 0 && h.orig.zone != 0)
        lines += "\x01INTL " + std::to_string(h.dest.zone) + ":" + std::to_string(h.dest.net) +
                 "/" + std::to_string(h.dest.node) + " " + std::to_string(h.orig.zone) + ":" +
                 std::to_string(h.orig.net) + "/" + std::to_string(h.orig.node) + "\r";
    if (h.orig.point != 0) lines += "\x01" "FMPT " + std::to_string(h.orig.point) + "\r";
    if (h.dest.point != 0) lines += "\x01TOPT " + std::to_string(h.dest.point) + "\r";
    std::string_view block(control ? control : "", control ? length : 0);
    std::size_t zero = block.find('\0');
    if (zero != std::string_view::npos) block = block.substr(0, zero);
    std::size_t pos = block.find('\x01');
    while (pos != std::string_view::npos) {
        std::size_t next = block.find('\x01', pos + 1);
        std::string_view entry = block.substr(
            pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
        if (!IsAddressLine(entry)) {
            lines += '\x01';
            lines += entry;
            lines += '\r';
        }
        pos = next;
    }
    return lines;
}

void ParseMsgFile(const unsigned char header[kMsgHeaderSize], std::string_view body,
                  MsgParts* parts) {
    DecodeMsgHeader(header, &parts->header);
    std::size_t zero = body.find('\0');
    if (zero != std::string_view::npos) body = body.substr(0, zero);

    // Leading control lines, each ended by a CR (a LF after it belongs to
    // the line end).
    std::size_t pos = 0;
    parts->control.clear();
    while (pos < body.size() && body[pos] == '\x01') {
        std::size_t end = body.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos + 1, end - pos - 1);
        parts->control += '\x01';
        parts->control += line;
        ApplyAddressLine(line, &parts->header);
        pos = end;
        if (pos < body.size() && body[pos] == '\r') ++pos;
        if (pos < body.size() && body[pos] == '\n') ++pos;
    }
    if (!parts->control.empty()) parts->control += '\0';
    parts->text.assign(body.substr(pos));
    parts->text += '\0';
    parts->text_start = pos;
    parts->text_end = body.size();
}

}  // namespace detail
}  // namespace msgapi
