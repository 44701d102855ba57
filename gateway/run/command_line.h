// The command line of tollpost: switches for the scans, the reports,
// verbosity, logging, the time stamp and the usage text.
//
// Each argument is one switch, chosen by its first character after an
// optional "/" or "-", in either case; anything unknown is ignored without
// a message. Reading never fails.
#pragma once

#include "gateway/common/settings.h"

namespace tollpost {

enum class CommandLineResult { Run, Usage };

// Sets the command-line fields of the settings from argv[1] .. argv[argc-1].
// Returns Usage at the first "?" switch, leaving the later arguments unread.
CommandLineResult ReadCommandLine(Settings& settings, int argc, const char* const* argv);

}  // namespace tollpost
