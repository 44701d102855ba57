// The queue report ListQueue: one line per control file waiting in the
// sendmail queue folder ServerO, with the sender, the recipient and the
// date read out of it, or "No Queued Mail" when there is none. A control
// file that cannot be opened is passed over.
#include <string>

#include "gateway/common/console.h"
#include "gateway/delivery/queue_control.h"
#include "gateway/outbound/outbound.h"
#include "platform/files.h"
#include "platform/listing.h"

namespace tollpost {

void ListQueue(RunState& run) {
    const Settings& s = run.settings;
    int count = 0;
    for (const std::string& name : platform::ListFiles(s.ServerO.view(), "qf*.*")) {
        std::string path = std::string(s.ServerO.view()) + name;
        platform::Stream file = platform::OpenStream(path, "r");
        if (!file) continue;
        ++count;
        QueueControlValues values;
        ReadQueueControlFile(file.get(), &values);
        file.reset();
        Say(run, 1, " Q From: %s To: %s, %s\n", values.sender, values.recipient, values.date);
    }
    if (count == 0) Say(run, 1, "No Queued Mail\n");
}

}  // namespace tollpost
