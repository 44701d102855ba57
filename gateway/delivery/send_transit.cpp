// Hand-over of a finished transit file by the Send setting (see
// send_transit.h). The file is removed whatever became of the delivery: a
// copy that was not taken is reported by the delivery, and its message is
// left unsent by the outbound scan.
#include "gateway/delivery/send_transit.h"

#include "gateway/delivery/send_queue.h"
#include "platform/files.h"

namespace tollpost {

bool SendTransit(RunState& run, const char* transit_path) {
    bool delivered = run.settings.Send == SendMode::Queue ? SendQ(run, transit_path)
                                                          : SendPipe(run, transit_path);
    platform::RemoveFile(transit_path);
    return delivered;
}

}  // namespace tollpost
