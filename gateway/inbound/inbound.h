// The inbound gateway's operations that a run calls: the report of mail
// waiting in the inbox, and the inbound scan that tosses it into the
// accepting areas.
#pragma once

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"

namespace tollpost {

// Lists the mail waiting in the mail server's inbox.
void ReportIncoming(RunState& run);

// Tosses the inbox mail into the accepting areas.
void ScanIn(RunState& run, UserDirectory& users);

}  // namespace tollpost
