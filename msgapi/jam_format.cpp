// JAM records and their translation to and from the library's header,
// control block and text (see jam_format.h). Pure functions; the parse of
// subfields is the only one that can fail.
#include "msgapi/jam_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "msgapi/dos_time.h"
#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/fixed_text.h"
#include "platform/path.h"
#include "platform/times.h"

namespace msgapi {
namespace detail {

namespace {

// Header bit -> JAM Attribute bit.
struct AttributePair {
    std::uint32_t header;
    std::uint32_t jam;
};
constexpr AttributePair kAttributes[] = {
    {0x00000001u, 0x00000004u},  // private
    {0x00000002u, 0x00000100u},  // crash
    {0x00000004u, 0x00000008u},  // received -> read
    {0x00000008u, 0x00000010u},  // sent
    {0x00000010u, 0x00002000u},  // file attached
    {0x00000020u, 0x00000002u},  // in transit
    {0x00000040u, 0x00040000u},  // orphan
    {0x00000080u, 0x00000020u},  // kill/sent
    {0x00000100u, 0x00000001u},  // local
    {0x00000200u, 0x00000080u},  // hold
    {0x00000400u, 0x00000400u},  // direct
    {0x00000800u, 0x00001000u},  // file request
    {0x00001000u, 0x00010000u},  // return-receipt request
    {0x00002000u, 0x00020000u},  // is-return-receipt -> confirmation request
    {0x00040000u, 0x00000200u},  // immediate
    {0x40000000u, 0x40000000u},  // locked
};
constexpr std::uint32_t kHeaderTopBit = 0x80000000u;
constexpr std::uint32_t kAttribute2TopBit = 0x00000800u;

constexpr std::uint32_t MappedJamBits() {
    std::uint32_t bits = 0;
    for (const AttributePair& p : kAttributes) bits |= p.jam;
    return bits;
}

std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

bool StartsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// A word entry such as INTL, with its blank or alone.
bool IsWordEntry(std::string_view entry, std::string_view word) {
    return StartsWith(entry, word) && (entry.size() == word.size() || entry[word.size()] == ' ');
}

std::string_view UpToZero(std::string_view text) {
    std::size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

using platform::FieldView;

// Copies at most size - 1 bytes of the data into the field, zero after.
void SetField(char* field, std::size_t size, std::string_view data) {
    platform::CopyField(field, size - 1, data);
    field[size - 1] = '\0';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool SameStamp(Stamp a, Stamp b) { return a.date == b.date && a.time == b.time; }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back (month 1-12), without the C library's time-zone machinery.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long long>(yoe) + era * 400 + (*m <= 2);
}
bool SameAddress(const Address& a, const Address& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}
bool ZeroAddress(const Address& a) { return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0; }

// The subfields built from control entries and text lines, with the CRCs
// of the last MSGID and REPLY among them.
struct Kludges {
    std::string bytes;
    std::uint32_t msgid_crc = kJamNone;
    std::uint32_t reply_crc = kJamNone;

    void Add(std::string_view entry) {
        struct Prefix {
            std::string_view text;
            std::uint16_t id;
        };
        static constexpr Prefix kPrefixes[] = {
            {"MSGID: ", kJamMsgId}, {"REPLY: ", kJamReplyId}, {"PID: ", kJamPid},
            {"PATH: ", kJamPath},   {"SEEN-BY: ", kJamSeenBy}, {"Via ", kJamTrace},
            {"FLAGS ", kJamFlags},  {"TZUTC: ", kJamTzUtc},
        };
        if (entry.empty()) return;
        // Addresses come from the header alone.
        if (IsWordEntry(entry, "INTL") || IsWordEntry(entry, "FMPT") || IsWordEntry(entry, "TOPT")) return;
        for (const Prefix& p : kPrefixes) {
            if (!StartsWith(entry, p.text)) continue;
            std::string_view data = entry.substr(p.text.size());
            AppendSubfield(&bytes, p.id, data);
            if (p.id == kJamMsgId) msgid_crc = JamCrc(Trimmed(data));
            if (p.id == kJamReplyId) reply_crc = JamCrc(Trimmed(data));
            return;
        }
        AppendSubfield(&bytes, kJamFtsKludge, entry);
    }
};

std::size_t PrefixLength(std::uint16_t id) {
    switch (id) {
        case kJamMsgId: return 8;      // "\x01MSGID: "
        case kJamReplyId: return 8;    // "\x01REPLY: "
        case kJamPid: return 6;        // "\x01PID: "
        case kJamFlags: return 7;      // "\x01FLAGS "
        case kJamTzUtc: return 8;      // "\x01TZUTC: "
        case kJamFtsKludge: return 1;  // "\x01"
        default: return 0;
    }
}

const char* ControlPrefix(std::uint16_t id) {
    switch (id) {
        case kJamMsgId: return "\x01MSGID: ";
        case kJamReplyId: return "\x01REPLY: ";
        case kJamPid: return "\x01PID: ";
        case kJamFlags: return "\x01" "FLAGS ";
        case kJamTzUtc: return "\x01TZUTC: ";
        case kJamFtsKludge: return "\x01";
        default: return nullptr;
    }
}

const char* TrailerPrefix(std::uint16_t id) {
    switch (id) {
        case kJamSeenBy: return "SEEN-BY: ";
        case kJamPath: return "\x01PATH: ";
        case kJamTrace: return "\x01Via ";
        default: return nullptr;
    }
}

// The part of an address subfield that an INTL line shows: up to its
// point or domain.
std::string_view IntlPart(std::string_view text) {
    std::size_t end = text.find_first_of(".@");
    return end == std::string_view::npos ? text : text.substr(0, end);
}

// One decimal number, a minus sign allowed; false without digits or when
// it does not fit 16 bits either way.
bool TakeNumber(std::string_view* text, std::uint16_t* out) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text->size() && (*text)[at] == '-') {
        negative = true;
        ++at;
    }
    long value = 0;
    std::size_t digits = 0;
    while (at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9') {
        value = value * 10 + ((*text)[at] - '0');
        if (value > 65535) return false;
        ++at;
        ++digits;
    }
    if (digits == 0) return false;
    *out = static_cast<std::uint16_t>(negative ? -value : value);
    text->remove_prefix(at);
    return true;
}

}  // namespace

void JamBase::Decode(const unsigned char* p) {
    signature = platform::GetLe32(p);
    created = platform::GetLe32(p + 4);
    mod_counter = platform::GetLe32(p + 8);
    active = platform::GetLe32(p + 12);
    password_crc = platform::GetLe32(p + 16);
    base_number = platform::GetLe32(p + 20);
    std::memcpy(reserved, p + 24, sizeof reserved);
}

void JamBase::Encode(unsigned char* p) const {
    platform::PutLe32(p, signature);
    platform::PutLe32(p + 4, created);
    platform::PutLe32(p + 8, mod_counter);
    platform::PutLe32(p + 12, active);
    platform::PutLe32(p + 16, password_crc);
    platform::PutLe32(p + 20, base_number);
    std::memcpy(p + 24, reserved, sizeof reserved);
}

void JamFixed::Decode(const unsigned char* p) {
    signature = platform::GetLe32(p);
    revision = platform::GetLe16(p + 4);
    reserved = platform::GetLe16(p + 6);
    std::uint32_t* fields[] = {&subfield_length, &times_read, &msgid_crc, &reply_crc,  &reply_to,
                               &reply_first,     &reply_next, &written,   &received,   &processed,
                               &number,          &attribute,  &attribute2, &text_offset, &text_length,
                               &password_crc,    &cost};
    for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        *fields[i] = platform::GetLe32(p + 8 + 4 * i);
}

void JamFixed::Encode(unsigned char* p) const {
    platform::PutLe32(p, signature);
    platform::PutLe16(p + 4, revision);
    platform::PutLe16(p + 6, reserved);
    const std::uint32_t fields[] = {subfield_length, times_read, msgid_crc,  reply_crc,   reply_to,
                                    reply_first,     reply_next, written,    received,    processed,
                                    number,          attribute,  attribute2, text_offset, text_length,
                                    password_crc,    cost};
    for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        platform::PutLe32(p + 8 + 4 * i, fields[i]);
}

std::uint32_t JamCrc(std::string_view text) {
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(platform::LowerAscii(ch));
        crc = table[(crc ^ c) & 0xFFu] ^ (crc >> 8);
    }
    return crc;
}

bool ParseSubfields(std::string_view bytes, std::vector<JamSubfield>* out) {
    out->clear();
    out->reserve(16);
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 8) return false;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        JamSubfield field;
        field.id = platform::GetLe16(p);
        field.high = platform::GetLe16(p + 2);
        std::uint32_t length = platform::GetLe32(p + 4);
        at += 8;
        if (length > bytes.size() - at) return false;
        field.data = bytes.substr(at, length);
        at += length;
        out->push_back(field);
    }
    return true;
}

void AppendSubfield(std::string* bytes, std::uint16_t id, std::string_view data, std::uint16_t high) {
    unsigned char head[8];
    platform::PutLe16(head, id);
    platform::PutLe16(head + 2, high);
    platform::PutLe32(head + 4, static_cast<std::uint32_t>(data.size()));
    bytes->append(reinterpret_cast<const char*>(head), sizeof head);
    bytes->append(data);
}

const JamSubfield* FindSubfield(const std::vector<JamSubfield>& fields, std::uint16_t id) {
    for (const JamSubfield& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

std::uint32_t JamTimeOf(Stamp stamp) {
    if (stamp.date == 0 && stamp.time == 0) return 0;
    std::tm when{};
    UnpackDate(stamp.date, &when);
    UnpackTime(stamp.time, &when);
    long long seconds;
    if (when.tm_mon >= 0 && when.tm_mon <= 11 && when.tm_mday >= 1) {
        seconds = DaysFromCivil(1900 + when.tm_year, static_cast<unsigned>(when.tm_mon) + 1,
                                static_cast<unsigned>(when.tm_mday)) * 86400 +
                  when.tm_hour * 3600LL + when.tm_min * 60LL + when.tm_sec;
    } else {
        // A month or day outside its range, as the C library reads it.
        when.tm_isdst = 0;
        seconds = static_cast<long long>(timegm(&when));
    }
    if (seconds <= 0) return 0;
    return seconds > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

Stamp StampOf(std::uint32_t jam_time) {
    if (jam_time == 0) return {};
    // The messages of an area come in runs of the same few times (a toss
    // writes many in one second): the last two answers are kept.
    static std::uint32_t seen[2] = {0, 0};
    static Stamp answer[2];
    static unsigned next = 0;
    for (unsigned i = 0; i < 2; ++i)
        if (seen[i] == jam_time) return answer[i];
    long long y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(jam_time / 86400, &y, &m, &d);
    const std::uint32_t rest = jam_time % 86400;
    std::tm when{};
    when.tm_year = static_cast<int>(y - 1900);
    when.tm_mon = static_cast<int>(m) - 1;
    when.tm_mday = static_cast<int>(d);
    when.tm_hour = static_cast<int>(rest / 3600);
    when.tm_min = static_cast<int>(rest / 60 % 60);
    when.tm_sec = static_cast<int>(rest % 60);
    const Stamp stamp = PackStamp(when);
    seen[next] = jam_time;
    answer[next] = stamp;
    next ^= 1u;
    return stamp;
}

std::uint32_t JamNow() {
    // Worked out once a second: a toss writes many messages in one.
    static std::int32_t last = 0;
    static std::uint32_t value = 0;
    const std::int32_t now = platform::CurrentTime();
    if (now != last || value == 0) {
        std::tm local = platform::LocalTime(now);
        long long seconds = DaysFromCivil(1900 + local.tm_year, static_cast<unsigned>(local.tm_mon) + 1,
                                          static_cast<unsigned>(local.tm_mday)) * 86400 +
                            local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
        value = seconds <= 0 ? 0u : static_cast<std::uint32_t>(std::min(seconds, 0xFFFFFFFFLL));
        last = now;
    }
    return value;
}

std::uint32_t JamAttribute(std::uint32_t attr) {
    std::uint32_t jam = 0;
    for (const AttributePair& p : kAttributes)
        if (attr & p.header) jam |= p.jam;
    return jam;
}

std::uint32_t JamAttribute2(std::uint32_t attr) { return (attr & kHeaderTopBit) ? kAttribute2TopBit : 0; }

std::uint32_t HeaderAttributes(std::uint32_t attribute, std::uint32_t attribute2) {
    std::uint32_t attr = 0;
    for (const AttributePair& p : kAttributes)
        if (attribute & p.jam) attr |= p.header;
    if (attribute2 & kAttribute2TopBit) attr |= kHeaderTopBit;
    return attr;
}

std::string FormatJamAddress(const Address& a) {
    char text[32];
    char* at = text;
    char* const end = text + sizeof text;
    auto number = [&](std::uint16_t value, char after) {
        // Four numbers of at most six characters and three marks fit.
        at = std::to_chars(at, end - 1, static_cast<std::int16_t>(value)).ptr;
        if (after) *at++ = after;
    };
    number(a.zone, ':');
    number(a.net, '/');
    number(a.node, a.point != 0 ? '.' : '\0');
    if (a.point != 0) number(a.point, '\0');
    return std::string(text, static_cast<std::size_t>(at - text));
}

bool ParseJamAddress(std::string_view text, Address* out) {
    *out = Address{};
    Address a;
    std::uint16_t first = 0;
    if (!TakeNumber(&text, &first)) return false;
    if (!text.empty() && text.front() == ':') {
        text.remove_prefix(1);
        a.zone = first;
        if (!TakeNumber(&text, &a.net)) return false;
    } else {
        a.net = first;
    }
    if (text.empty() || text.front() != '/') return false;
    text.remove_prefix(1);
    if (!TakeNumber(&text, &a.node)) return false;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        if (!TakeNumber(&text, &a.point)) return false;
    }
    if (!text.empty() && text.front() != '@') return false;
    *out = a;
    return true;
}

void BuildJamMessage(const Header& h, std::string_view control, std::string_view text, std::string_view kept,
                     std::uint32_t now, JamParts* out) {
    std::string& sub = out->subfields;
    sub.clear();
    sub.reserve(128 + control.size() + sizeof h.from + sizeof h.to + sizeof h.subject);
    AppendSubfield(&sub, kJamSender, FieldView(h.from, sizeof h.from));
    AppendSubfield(&sub, kJamReceiver, FieldView(h.to, sizeof h.to));
    AppendSubfield(&sub, kJamSubject, FieldView(h.subject, sizeof h.subject));
    if (!ZeroAddress(h.orig)) AppendSubfield(&sub, kJamOAddress, FormatJamAddress(h.orig));
    if (!ZeroAddress(h.dest)) AppendSubfield(&sub, kJamDAddress, FormatJamAddress(h.dest));

    // The control entries, then the ^A and SEEN-BY lines of the text.
    Kludges kludges;
    control = UpToZero(control);
    while (!control.empty()) {
        if (control.front() == '\x01') control.remove_prefix(1);
        std::size_t end = control.find('\x01');
        std::string_view entry = control.substr(0, end);
        if (!entry.empty() && entry.back() == '\r') entry.remove_suffix(1);
        kludges.Add(entry);
        if (end == std::string_view::npos) break;
        control.remove_prefix(end);
    }
    out->text.clear();
    text = UpToZero(text);
    // Most texts hold no control line and no SEEN-BY line: stored as they are.
    if (text.find('\x01') == std::string_view::npos && text.find("SEEN-BY: ") == std::string_view::npos) {
        out->text.assign(text);
        if (!text.empty() && text.back() != '\r') out->text.push_back('\r');
        text = {};
    }
    out->text.reserve(text.size());
    while (!text.empty()) {
        std::size_t cr = text.find('\r');
        std::string_view line = text.substr(0, cr == std::string_view::npos ? text.size() : cr + 1);
        text.remove_prefix(line.size());
        std::string_view bare = line;
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (!line.empty() && line.front() == '\x01') {
            kludges.Add(bare.substr(1));
        } else if (StartsWith(line, "SEEN-BY: ")) {
            AppendSubfield(&kludges.bytes, kJamSeenBy, bare.substr(9));
        } else {
            // A last line without its CR gets one: the SEEN-BY, PATH and Via
            // lines follow it when the message is read.
            out->text.append(line);
            if (line.back() != '\r') out->text.push_back('\r');
        }
    }
    sub += kludges.bytes;
    sub.append(kept);

    JamFixed& f = out->fixed;
    f = JamFixed{};
    f.subfield_length = static_cast<std::uint32_t>(sub.size());
    f.times_read = h.replies[7];
    f.msgid_crc = kludges.msgid_crc;
    f.reply_crc = kludges.reply_crc;
    f.reply_to = h.reply_to;
    f.reply_first = h.replies[0];
    f.reply_next = h.replies[8];
    f.written = JamTimeOf(h.written);
    f.received = 0;
    f.processed = (h.arrived.date == 0 && h.arrived.time == 0) ? now : JamTimeOf(h.arrived);
    f.attribute = JamAttribute(h.attr) | kJamTypeNet;
    f.attribute2 = JamAttribute2(h.attr);
    f.text_length = static_cast<std::uint32_t>(out->text.size());
    f.cost = h.replies[6];
}

void ReadJamHeader(const JamFixed& f, const std::vector<JamSubfield>& fields, Header* out) {
    *out = Header{};
    out->attr = HeaderAttributes(f.attribute, f.attribute2);
    // The first subfield of each kind, in one pass.
    unsigned seen = 0;
    for (const JamSubfield& s : fields) {
        const unsigned bit = s.id <= kJamSubject ? 1u << s.id : 0u;
        if (bit == 0 || (seen & bit)) continue;
        seen |= bit;
        switch (s.id) {
            case kJamSender: SetField(out->from, sizeof out->from, s.data); break;
            case kJamReceiver: SetField(out->to, sizeof out->to, s.data); break;
            case kJamSubject: SetField(out->subject, sizeof out->subject, s.data); break;
            case kJamOAddress: ParseJamAddress(s.data, &out->orig); break;
            case kJamDAddress: ParseJamAddress(s.data, &out->dest); break;
            default: break;
        }
    }
    out->written = StampOf(f.written);
    out->arrived = StampOf(f.processed);
    out->reply_to = f.reply_to;
    out->replies[0] = f.reply_first;
    out->replies[6] = f.cost;
    out->replies[7] = f.times_read;
    out->replies[8] = f.reply_next;
    if (out->written.date != 0 || out->written.time != 0) FormatTextDate(out->written, out->ftsc_date);
}

std::string JamControl(const std::vector<JamSubfield>& fields) {
    std::string control;
    control.reserve(JamControlLength(fields));
    const JamSubfield* orig = FindSubfield(fields, kJamOAddress);
    const JamSubfield* dest = FindSubfield(fields, kJamDAddress);
    if (orig && dest) {
        control += "\x01INTL ";
        control += IntlPart(dest->data);
        control += ' ';
        control += IntlPart(orig->data);
    }
    Address a;
    if (orig && ParseJamAddress(orig->data, &a) && a.point != 0)
        control += "\x01" "FMPT " + std::to_string(static_cast<std::int16_t>(a.point));
    if (dest && ParseJamAddress(dest->data, &a) && a.point != 0)
        control += "\x01TOPT " + std::to_string(static_cast<std::int16_t>(a.point));
    for (const JamSubfield& f : fields)
        if (const char* prefix = ControlPrefix(f.id)) {
            control += prefix;
            control += f.data;
        }
    return control;
}

std::uint32_t JamControlLength(const std::vector<JamSubfield>& fields) {
    std::size_t length = 0;
    const JamSubfield* orig = FindSubfield(fields, kJamOAddress);
    const JamSubfield* dest = FindSubfield(fields, kJamDAddress);
    if (orig && dest) length += 7 + IntlPart(dest->data).size() + IntlPart(orig->data).size();
    Address a;
    if (orig && ParseJamAddress(orig->data, &a) && a.point != 0)
        length += 6 + std::to_string(static_cast<std::int16_t>(a.point)).size();
    if (dest && ParseJamAddress(dest->data, &a) && a.point != 0)
        length += 6 + std::to_string(static_cast<std::int16_t>(a.point)).size();
    for (const JamSubfield& f : fields)
        if (std::size_t prefix = PrefixLength(f.id)) length += prefix + f.data.size();
    return static_cast<std::uint32_t>(length);
}

std::string JamTrailer(const std::vector<JamSubfield>& fields) {
    std::string trailer;
    for (const JamSubfield& f : fields)
        if (const char* prefix = TrailerPrefix(f.id)) {
            trailer += prefix;
            trailer += f.data;
            trailer += '\r';
        }
    return trailer;
}

std::uint32_t JamTrailerLength(const std::vector<JamSubfield>& fields) {
    std::size_t length = 0;
    for (const JamSubfield& f : fields)
        if (const char* prefix = TrailerPrefix(f.id)) length += std::strlen(prefix) + f.data.size() + 1;
    return static_cast<std::uint32_t>(length);
}

std::string JamKeptSubfields(const std::vector<JamSubfield>& fields) {
    std::string kept;
    bool orig = false, dest = false;
    for (const JamSubfield& f : fields) {
        switch (f.id) {
            case kJamSender:
            case kJamReceiver:
            case kJamSubject:
            case kJamMsgId:
            case kJamReplyId:
            case kJamPid:
            case kJamTrace:
            case kJamFtsKludge:
            case kJamSeenBy:
            case kJamPath:
            case kJamFlags:
            case kJamTzUtc:
                continue;
            case kJamOAddress:
                if (!orig) {
                    orig = true;
                    continue;
                }
                break;
            case kJamDAddress:
                if (!dest) {
                    dest = true;
                    continue;
                }
                break;
            default:
                break;
        }
        AppendSubfield(&kept, f.id, f.data, f.high);
    }
    return kept;
}

void RewriteJamHeader(const JamFixed& stored, const std::vector<JamSubfield>& fields, const Header& h,
                      JamFixed* fixed, std::string* subfields) {
    Header was;
    ReadJamHeader(stored, fields, &was);
    *fixed = stored;
    if (HeaderAttributes(stored.attribute, stored.attribute2) != h.attr) {
        fixed->attribute = (stored.attribute & ~MappedJamBits()) | JamAttribute(h.attr);
        fixed->attribute2 = (stored.attribute2 & ~kAttribute2TopBit) | JamAttribute2(h.attr);
    }
    if (!SameStamp(was.written, h.written)) fixed->written = JamTimeOf(h.written);
    if (!SameStamp(was.arrived, h.arrived)) fixed->processed = JamTimeOf(h.arrived);
    fixed->reply_to = h.reply_to;
    fixed->reply_first = h.replies[0];
    fixed->cost = h.replies[6];
    fixed->times_read = h.replies[7];
    fixed->reply_next = h.replies[8];

    // A text field keeps its stored form while the header's value is what
    // that form reads as.
    struct TextField {
        std::uint16_t id;
        std::string_view now, was;
        bool seen = false;
    } texts[] = {{kJamSender, FieldView(h.from, sizeof h.from), FieldView(was.from, sizeof was.from)},
                 {kJamReceiver, FieldView(h.to, sizeof h.to), FieldView(was.to, sizeof was.to)},
                 {kJamSubject, FieldView(h.subject, sizeof h.subject), FieldView(was.subject, sizeof was.subject)}};
    struct AddressField {
        std::uint16_t id;
        Address now, was;
        bool seen = false;
    } addresses[] = {{kJamOAddress, h.orig, was.orig}, {kJamDAddress, h.dest, was.dest}};

    subfields->clear();
    for (const JamSubfield& f : fields) {
        bool done = false;
        for (TextField& t : texts) {
            if (f.id != t.id || t.seen) continue;
            t.seen = true;
            done = true;
            AppendSubfield(subfields, f.id, t.now == t.was ? f.data : t.now, f.high);
        }
        for (AddressField& a : addresses) {
            if (f.id != a.id || a.seen) continue;
            a.seen = true;
            done = true;
            if (SameAddress(a.now, a.was))
                AppendSubfield(subfields, f.id, f.data, f.high);
            else if (!ZeroAddress(a.now))
                AppendSubfield(subfields, f.id, FormatJamAddress(a.now));
        }
        if (!done) AppendSubfield(subfields, f.id, f.data, f.high);
    }
    for (const TextField& t : texts)
        if (!t.seen && t.now != t.was) AppendSubfield(subfields, t.id, t.now);
    for (const AddressField& a : addresses)
        if (!a.seen && !SameAddress(a.now, a.was) && !ZeroAddress(a.now))
            AppendSubfield(subfields, a.id, FormatJamAddress(a.now));
    fixed->subfield_length = static_cast<std::uint32_t>(subfields->size());
}

std::uint32_t ReceiverCrc(std::string_view subfields) {
    for (std::size_t at = 0; subfields.size() - at >= 8;) {
        const auto* p = reinterpret_cast<const unsigned char*>(subfields.data() + at);
        const std::uint32_t length = platform::GetLe32(p + 4);
        if (length > subfields.size() - at - 8) break;
        if (platform::GetLe16(p) == kJamReceiver) return JamCrc(subfields.substr(at + 8, length));
        at += 8 + length;
    }
    return JamCrc({});
}

}  // namespace detail
}  // namespace msgapi
