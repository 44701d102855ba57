// Hand-over of a finished transit file by the Send setting (see
// send_transit.h). The file is removed whatever became of the delivery: a
// copy that was not taken is reported by the delivery, and its message is
// left unsent by the outbound scan.
#include "gateway/delivery/send_transit.h"

#include "gateway/delivery/send_queue.h"
#include "platform/files.h"

namespace tollpost {

bool RefusedForGood(int exit_code) {
    switch (exit_code) {
        case 64: case 65: case 67: case 68: case 76: case 77: return true;
        default: return false;
    }
}

bool SendTransit(RunState& run, const char* transit_path, DeliveryResult* result) {
    DeliveryResult own;
    if (result == nullptr) result = &own;
    *result = DeliveryResult();
    bool delivered = run.settings.Send == SendMode::Queue ? SendQ(run, transit_path, result)
                                                          : SendPipe(run, transit_path, result);
    platform::RemoveFile(transit_path);
    return delivered;
}

}  // namespace tollpost
