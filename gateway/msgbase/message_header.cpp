// The message header's fields and packed stamps (see message_header.h).
#include "gateway/msgbase/message_header.h"

#include <cstring>

#include "msgapi/dos_time.h"
#include "platform/bytes.h"

namespace tollpost {

namespace {

void CopyField(char* field, std::size_t width, std::string_view value) {
    std::size_t n = value.size() < width ? value.size() : width;
    std::memset(field, 0, width);
    if (n) std::memcpy(field, value.data(), n);
}

std::string_view FieldView(const char* field, std::size_t width) {
    const void* zero = std::memchr(field, '\0', width);
    return std::string_view(field, zero ? static_cast<const char*>(zero) - field : width);
}

void PutAddress(unsigned char* p, const FidoAddress& a) {
    platform::PutLe16(p, a.zone);
    platform::PutLe16(p + 2, a.net);
    platform::PutLe16(p + 4, a.node);
    platform::PutLe16(p + 6, a.point);
}

FidoAddress GetAddress(const unsigned char* p) {
    FidoAddress a;
    a.zone = platform::GetLe16(p);
    a.net = platform::GetLe16(p + 2);
    a.node = platform::GetLe16(p + 4);
    a.point = platform::GetLe16(p + 6);
    return a;
}

}  // namespace

static_assert(4 + kFromWidth + kToWidth + kSubjectWidth + 2 * 8 + 2 * 4 + kHeaderRemainder ==
              kHeaderBytes);

void EncodeHeaderBytes(const MessageHeader& h, unsigned char out[kHeaderBytes]) {
    platform::PutLe32(out, h.attr);
    std::memcpy(out + 4, h.from, kFromWidth);
    std::memcpy(out + 40, h.to, kToWidth);
    std::memcpy(out + 76, h.subject, kSubjectWidth);
    PutAddress(out + 148, h.orig);
    PutAddress(out + 156, h.dest);
    platform::PutLe16(out + 164, h.written.date);
    platform::PutLe16(out + 166, h.written.time);
    platform::PutLe16(out + 168, h.arrived.date);
    platform::PutLe16(out + 170, h.arrived.time);
    std::memcpy(out + 172, h.remainder, kHeaderRemainder);
}

void DecodeHeaderBytes(const unsigned char in[kHeaderBytes], MessageHeader* h) {
    h->attr = platform::GetLe32(in);
    std::memcpy(h->from, in + 4, kFromWidth);
    std::memcpy(h->to, in + 40, kToWidth);
    std::memcpy(h->subject, in + 76, kSubjectWidth);
    h->orig = GetAddress(in + 148);
    h->dest = GetAddress(in + 156);
    h->written.date = platform::GetLe16(in + 164);
    h->written.time = platform::GetLe16(in + 166);
    h->arrived.date = platform::GetLe16(in + 168);
    h->arrived.time = platform::GetLe16(in + 170);
    std::memcpy(h->remainder, in + 172, kHeaderRemainder);
}

void ClearHeader(MessageHeader* header) { *header = MessageHeader(); }

void SetFrom(MessageHeader* header, std::string_view name) {
    CopyField(header->from, kFromWidth, name);
}

void SetTo(MessageHeader* header, std::string_view name) { CopyField(header->to, kToWidth, name); }

void SetSubject(MessageHeader* header, std::string_view subject) {
    CopyField(header->subject, kSubjectWidth, subject);
}

std::string_view FromText(const MessageHeader& header) { return FieldView(header.from, kFromWidth); }
std::string_view ToText(const MessageHeader& header) { return FieldView(header.to, kToWidth); }
std::string_view SubjectText(const MessageHeader& header) {
    return FieldView(header.subject, kSubjectWidth);
}

std::uint16_t PackDate(const std::tm& when) { return msgapi::PackDate(when); }
std::uint16_t PackTime(const std::tm& when) { return msgapi::PackTime(when); }

PackedStamp PackStamp(const std::tm& when) {
    PackedStamp stamp;
    stamp.date = PackDate(when);
    stamp.time = PackTime(when);
    return stamp;
}

void UnpackDate(std::uint16_t date, std::tm* when) { msgapi::UnpackDate(date, when); }
void UnpackTime(std::uint16_t time, std::tm* when) { msgapi::UnpackTime(time, when); }

std::uint32_t UniqueId(const MessageHeader& header) {
    return platform::GetLe32(header.remainder + (214 - 172));
}

std::uint32_t ReplyTo(const MessageHeader& header) { return platform::GetLe32(header.remainder + (174 - 172)); }

void SetReplyTo(MessageHeader* header, std::uint32_t number) {
    platform::PutLe32(header->remainder + (174 - 172), number);
}

std::uint32_t FirstReply(const MessageHeader& header) { return platform::GetLe32(header.remainder + (178 - 172)); }

void SetFirstReply(MessageHeader* header, std::uint32_t number) {
    platform::PutLe32(header->remainder + (178 - 172), number);
}

}  // namespace tollpost
