// The exit codes of tollpost.
#pragma once

namespace tollpost {

inline constexpr int kExitNormal = 0;        // also after the usage text and a time-stamp reset or set
inline constexpr int kExitOutOfMemory = 253;  // a work buffer cannot be had
inline constexpr int kExitBadPath = 254;      // a configured path does not exist or does not fit
inline constexpr int kExitFailure = 255;      // no configuration file; message-base or toss failure
// The run did its work but some mail was left for the next run because
// something failed (not 75: the service unit reads 75 as "another run holds
// the lock"). Unknown recipients skipped as configured are no failure.
inline constexpr int kExitMailLeft = 252;

// Sets the run's exit code to `code` unless a higher one is set already.
inline void RaiseExitCode(int& exit_code, int code) {
    if (exit_code < code) exit_code = code;
}

}  // namespace tollpost
