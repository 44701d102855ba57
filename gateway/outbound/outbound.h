// The outbound gateway's operations that a run calls: the report of mail
// waiting in the outbound areas, the report of the sendmail queue, and the
// outbound scan that hands the waiting mail to sendmail.
#pragma once

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"

namespace tollpost {

// Counts and lists the unsent messages of the outbound areas.
void CountOutbound(RunState& run);

// Lists the entries of the sendmail queue.
void ListQueue(RunState& run);

// Sends the unsent messages of the outbound areas.
void ScanOut(RunState& run, UserDirectory& users);

}  // namespace tollpost
