// The inbox report (tollpost -pi, and a bare run): one line for each mail
// waiting in the inbox, naming its first accepted recipient, its sender and
// its date, and one more line for each further recipient.
//
// It lists the inbox and reads each file's header, as the toss would, and
// changes nothing. A file that does not open is reported by the header
// reader and passed over.
#include "gateway/inbound/inbound.h"

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/mail_fields.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/inbox.h"

namespace tollpost {

void ReportIncoming(RunState& run) {
    NamePool& names = run.buffers.InboxNames;
    EmptyPool(names);
    CollectInbox(run, true);
    if (names.count == 0) {
        Say(run, 0, "No Incoming Mail\n");
        return;
    }

    InboundHeader header;
    char path[kInboxPathSize];
    for (std::size_t i = 0; i < names.count; ++i) {
        if (!InboxPath(run, PoolName(names, i), path, sizeof path)) continue;
        if (ReadHeader(run, &header, path) != 0) continue;
        for (std::int32_t n = 0; n < run.Addresses.count; ++n) {
            std::string_view name = AddressEntry(run.Addresses, n);
            if (n == 0)
                Say(run, 0, "To: %.*s From: %s, %s\n", static_cast<int>(name.size()), name.data(),
                    header.sender.c_str(), ShownDate(header.date_text.view()).c_str());
            else
                Say(run, 0, "  cc: %.*s\n", static_cast<int>(name.size()), name.data());
        }
    }
}

}  // namespace tollpost
