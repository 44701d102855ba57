// One run of tollpost, from the work buffers to the exit code.
//
// The run allocates its buffers, reads the command line, the built-in
// defaults, the environment and the configuration file, then either keeps
// the time stamp (reset or set) and stops, or reads it, opens the user
// indexes and the log, and calls the requested reports and scans in their
// fixed order. An error that cannot be worked around ends the run with its
// exit code; the buffers are released on every way out.
#pragma once

#include <vector>

#include "gateway/common/settings.h"

namespace tollpost {

// The reports and scans a working run can call, in the order it calls them.
enum class Operation { ReportIncoming, CountOutbound, ListQueue, ScanOut, ScanIn };

// The operations the settings ask for, in calling order: so outbound mail
// always leaves before inbound mail is tossed.
std::vector<Operation> PlannedOperations(const Settings& settings);

// The whole run; returns the exit code.
int RunTollpost(int argc, const char* const* argv);

}  // namespace tollpost
