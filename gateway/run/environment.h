// The environment of a run: ETC (handed to the sendmail program), TOLLPOST
// (where the configuration file and the time stamp lie) and TMP (where the
// transit files are written).
//
// A value that does not fit its field is refused with a message and exit
// code 254; a path is never cut.
#pragma once

#include "gateway/common/settings.h"

namespace tollpost {

inline constexpr char kDefaultEtcDir[] = "C:\\TCPIP\\ETC";
inline constexpr char kStampFileName[] = "LASTLOOK.MMN";

// Looks up one variable; null when it is not set.
using EnvironmentLookup = const char* (*)(const char*);

// Sets EtcDir, ConfigDir, StampPath and TempDir, in this order. Returns 0,
// or kExitBadPath after printing the message for a value that does not fit.
int ReadEnvironment(Settings& settings, EnvironmentLookup lookup = nullptr);

}  // namespace tollpost
