// The outbound report: the messages waiting in the ScanList areas, listed
// at verbosity 1 and counted.
//
// Each area is walked down from its highest message, reading headers only,
// and the walk ends at the first message marked sent (or one that cannot
// be opened): the messages below it were sent by earlier runs. A header
// that cannot be read is stepped over. An area that cannot be opened ends
// the run (the message base's door); nothing else fails.
#include "gateway/outbound/outbound.h"

#include <cstdint>

#include "gateway/common/console.h"
#include "gateway/msgbase/message_base.h"

namespace tollpost {

void CountOutbound(RunState& run) {
    OpenMessageBase(run.settings);
    int count = 0;
    for (const AreaSpec& scan_area : run.buffers.ScanList.records) {
        AreaHandle area = OpenAreaOrExit(scan_area);
        std::uint32_t highest = HighestNumberOrExit(&area, "CountOutbound");
        if (highest == 0) continue;
        MessageHandle message = OpenMessageNumber(&area, highest, MessageAccess::Read);
        while (message.is_open()) {
            MessageHeader header;
            if (ReadMessageHeader(&message, &header)) {
                if ((header.attr & kAttrSent) != 0) break;
                std::string_view from = FromText(header), to = ToText(header);
                Say(run, 1, " From: %.*s To: %.*s\n", static_cast<int>(from.size()), from.data(),
                    static_cast<int>(to.size()), to.data());
                count += 1;
            }
            CloseMessage(&message);
            message = OpenPreviousMessage(&area, MessageAccess::Read);
        }
    }
    CloseMessageBase();
    if (count != 0)
        Say(run, 1, "%d Outbound Messages to be scanned out.\n", count);
    else
        Say(run, 1, "No Outbound Messages\n");
}

}  // namespace tollpost
