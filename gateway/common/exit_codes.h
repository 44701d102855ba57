// The exit codes of tollpost.
#pragma once

namespace tollpost {

inline constexpr int kExitNormal = 0;        // also after the usage text and a time-stamp reset or set
inline constexpr int kExitOutOfMemory = 253;  // a work buffer cannot be had
inline constexpr int kExitBadPath = 254;      // a configured path does not exist or does not fit
inline constexpr int kExitFailure = 255;      // no configuration file; message-base or toss failure

}  // namespace tollpost
