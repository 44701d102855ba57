// The 238-byte message header in its on-disk form, the index hash of a
// to-name and the old text date.
#include <cstring>
#include <ctime>

#include "msgapi/dos_time.h"
#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/path.h"

namespace msgapi {

namespace {

void PutAddress(unsigned char* p, const Address& a) {
    platform::PutLe16(p, a.zone);
    platform::PutLe16(p + 2, a.net);
    platform::PutLe16(p + 4, a.node);
    platform::PutLe16(p + 6, a.point);
}

Address GetAddress(const unsigned char* p) {
    Address a;
    a.zone = platform::GetLe16(p);
    a.net = platform::GetLe16(p + 2);
    a.node = platform::GetLe16(p + 4);
    a.point = platform::GetLe16(p + 6);
    return a;
}

}  // namespace

void EncodeHeader(const Header& h, unsigned char out[kHeaderSize]) {
    platform::PutLe32(out + 0, h.attr);
    std::memcpy(out + 4, h.from, 36);
    std::memcpy(out + 40, h.to, 36);
    std::memcpy(out + 76, h.subject, 72);
    PutAddress(out + 148, h.orig);
    PutAddress(out + 156, h.dest);
    platform::PutLe16(out + 164, h.written.date);
    platform::PutLe16(out + 166, h.written.time);
    platform::PutLe16(out + 168, h.arrived.date);
    platform::PutLe16(out + 170, h.arrived.time);
    platform::PutLe16(out + 172, static_cast<std::uint16_t>(h.utc_offset));
    platform::PutLe32(out + 174, h.reply_to);
    for (int i = 0; i < 9; ++i) platform::PutLe32(out + 178 + 4 * i, h.replies[i]);
    platform::PutLe32(out + 214, h.unique_id);
    std::memcpy(out + 218, h.ftsc_date, 20);
}

void DecodeHeader(const unsigned char in[kHeaderSize], Header* h) {
    h->attr = platform::GetLe32(in + 0);
    std::memcpy(h->from, in + 4, 36);
    std::memcpy(h->to, in + 40, 36);
    std::memcpy(h->subject, in + 76, 72);
    h->orig = GetAddress(in + 148);
    h->dest = GetAddress(in + 156);
    h->written.date = platform::GetLe16(in + 164);
    h->written.time = platform::GetLe16(in + 166);
    h->arrived.date = platform::GetLe16(in + 168);
    h->arrived.time = platform::GetLe16(in + 170);
    h->utc_offset = static_cast<std::int16_t>(platform::GetLe16(in + 172));
    h->reply_to = platform::GetLe32(in + 174);
    for (int i = 0; i < 9; ++i) h->replies[i] = platform::GetLe32(in + 178 + 4 * i);
    h->unique_id = platform::GetLe32(in + 214);
    std::memcpy(h->ftsc_date, in + 218, 20);
}

namespace detail {

std::uint32_t NameHash(const char* name, std::size_t field_size) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < field_size && name[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(platform::LowerAscii(name[i]));
        h = (h << 4) + c;
        std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h |= g >> 24;
            h |= g;
        }
    }
    return h & 0x7FFFFFFFu;
}

void FormatTextDate(Stamp stamp, char out[20]) {
    std::tm when{};
    UnpackDate(stamp.date, &when);
    UnpackTime(stamp.time, &when);
    msgapi::FormatTextDate(when, out);
}

}  // namespace detail

}  // namespace msgapi
