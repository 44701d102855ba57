// The command line of tollpost: switches for the scans, the reports,
// verbosity, logging, the time stamp and the usage text.
//
// Each argument is one switch, chosen by its first character after an
// optional "/" or "-", in either case; the whole arguments "--help" and
// "--version" are switches of their own. An argument that selects nothing
// is passed over and handed back to the caller, which says so. Reading
// never fails.
#pragma once

#include <string>
#include <vector>

#include "gateway/common/settings.h"

namespace tollpost {

enum class CommandLineResult { Run, Usage, Version };

// Sets the command-line fields of the settings from argv[1] .. argv[argc-1].
// Returns Usage at the first "?" switch or "--help", Version at the first
// "--version", leaving the later arguments unread. The arguments that
// selected nothing go into `unknown` (when given), in their order.
CommandLineResult ReadCommandLine(Settings& settings, int argc, const char* const* argv,
                                  std::vector<std::string>* unknown = nullptr);

}  // namespace tollpost
