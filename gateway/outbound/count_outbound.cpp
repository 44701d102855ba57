// The outbound report: the messages waiting in the ScanList areas, listed
// at verbosity 1 and counted.
//
// Each area is walked down from its highest message, reading headers only,
// and the walk ends at the first message marked sent (or one that cannot
// be opened): the messages below it were sent by earlier runs. A header
// that cannot be read is stepped over. An area that cannot be opened ends
// the run (the message base's door); nothing else fails.
//
// Refused mail waiting for a retry (delivery_retries in the state
// database) may stand below a message marked sent, such as the notice of
// another one: after the walk, each such message of the area that is still
// there and unsent is listed and counted too, and every waiting message is
// followed by a line that says since when it is refused and why.
#include "gateway/outbound/outbound.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gateway/common/console.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/outbound/refusal_notice.h"
#include "gateway/state/delivery_retries.h"

namespace tollpost {

namespace {

void SayRetry(const RunState& run, const DeliveryRetry& r) {
    Say(run, 1, "  waiting for a retry: refused %d time%s since %s (%s)\n", r.refusals,
        r.refusals == 1 ? "" : "s", LocalTimeText(r.since).c_str(), r.reason.c_str());
}

}  // namespace

void CountOutbound(RunState& run) {
    OpenMessageBase(run.settings);
    int count = 0;
    const std::vector<DeliveryRetry> retries = LoadDeliveryRetries(run.State);
    for (const AreaSpec& scan_area : run.buffers.ScanList.records) {
        AreaHandle area = OpenAreaOrExit(scan_area);
        std::uint32_t highest = HighestNumberOrExit(&area, "CountOutbound");
        if (highest == 0) continue;
        std::vector<const DeliveryRetry*> waiting;
        for (const DeliveryRetry& r : retries)
            if (!r.noticed && r.area == scan_area.path.view()) waiting.push_back(&r);
        // A record names the message by its number at the last refusal and
        // its names and subject, which tell it from another message that
        // took that number since.
        auto retry_of = [&](std::uint32_t number, const MessageHeader& h) -> const DeliveryRetry* {
            for (const DeliveryRetry* r : waiting)
                if (r->number == number && r->from == FromText(h) && r->to == ToText(h) &&
                    r->subject == SubjectText(h))
                    return r;
            return nullptr;
        };
        std::vector<std::uint32_t> listed;
        MessageHandle message = OpenMessageNumber(&area, highest, MessageAccess::Read);
        while (message.is_open()) {
            MessageHeader header;
            if (ReadMessageHeader(&message, &header)) {
                if ((header.attr & kAttrSent) != 0) break;
                std::string_view from = FromText(header), to = ToText(header);
                Say(run, 1, " From: %.*s To: %.*s\n", static_cast<int>(from.size()), from.data(),
                    static_cast<int>(to.size()), to.data());
                if (const DeliveryRetry* r = retry_of(message.number(), header)) SayRetry(run, *r);
                listed.push_back(message.number());
                count += 1;
            }
            CloseMessage(&message);
            message = OpenPreviousMessage(&area, MessageAccess::Read);
        }
        if (message.is_open()) CloseMessage(&message);
        for (const DeliveryRetry* r : waiting) {
            if (r->number <= 0 || r->number > highest) continue;
            auto number = static_cast<std::uint32_t>(r->number);
            if (std::find(listed.begin(), listed.end(), number) != listed.end()) continue;
            MessageHandle held = OpenMessageNumber(&area, number, MessageAccess::Read);
            if (!held.is_open()) continue;
            MessageHeader header;
            if (ReadMessageHeader(&held, &header) && (header.attr & kAttrSent) == 0 &&
                retry_of(number, header) == r) {
                std::string_view from = FromText(header), to = ToText(header);
                Say(run, 1, " From: %.*s To: %.*s\n", static_cast<int>(from.size()), from.data(),
                    static_cast<int>(to.size()), to.data());
                SayRetry(run, *r);
                listed.push_back(number);
                count += 1;
            }
            CloseMessage(&held);
        }
    }
    CloseMessageBase();
    if (count != 0)
        Say(run, 1, "%d Outbound Messages to be scanned out.\n", count);
    else
        Say(run, 1, "No Outbound Messages\n");
}

}  // namespace tollpost
