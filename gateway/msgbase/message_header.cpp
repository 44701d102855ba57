// The message header's fields and packed stamps (see message_header.h).
#include "gateway/msgbase/message_header.h"

#include <cstring>

#include "msgapi/dos_time.h"
#include "msgapi/fido_address.h"
#include "platform/fixed_text.h"

namespace tollpost {

using platform::CopyField;
using platform::FieldView;

void ClearHeader(MessageHeader* header) { *header = MessageHeader(); }

void StartDeliveredHeader(const Settings& settings, MessageHeader* header) {
    ClearHeader(header);
    header->attr = kAttrPrivate | kAttrSent | kAttrScanned;
    if (!settings.NoLocalFlag) header->attr |= kAttrLocal;
    header->orig = settings.OwnAddress;
}

bool SameHeader(const MessageHeader& a, const MessageHeader& b) {
    auto same_address = [](const FidoAddress& x, const FidoAddress& y) {
        return x.zone == y.zone && x.net == y.net && x.node == y.node && x.point == y.point;
    };
    auto same_stamp = [](const PackedStamp& x, const PackedStamp& y) {
        return x.date == y.date && x.time == y.time;
    };
    const HeaderRemainder& r = a.remainder;
    const HeaderRemainder& q = b.remainder;
    return a.attr == b.attr && std::memcmp(a.from, b.from, kFromWidth) == 0 &&
           std::memcmp(a.to, b.to, kToWidth) == 0 &&
           std::memcmp(a.subject, b.subject, kSubjectWidth) == 0 && same_address(a.orig, b.orig) &&
           same_address(a.dest, b.dest) && same_stamp(a.written, b.written) &&
           same_stamp(a.arrived, b.arrived) && r.utc_offset == q.utc_offset &&
           r.reply_to == q.reply_to && std::memcmp(r.replies, q.replies, sizeof r.replies) == 0 &&
           r.unique_id == q.unique_id &&
           std::memcmp(r.ftsc_date, q.ftsc_date, sizeof r.ftsc_date) == 0;
}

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

FidoAddress ReadFidoAddress(std::string_view text) {
    msgapi::Address a = msgapi::ReadAddress(text);
    return {a.zone, a.net, a.node, a.point};
}

std::uint32_t UniqueId(const MessageHeader& header) { return header.remainder.unique_id; }

}  // namespace tollpost
