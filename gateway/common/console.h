// Console and log output of a run.
//
// Standard output carries the banner, the usage text, progress and reports,
// each at a verbosity threshold (1, 2 or 4); standard error carries error
// messages and warnings. The log file gets lines only while it is open, and
// the run opens it only in scanning runs given the log switch, so a line
// written at any other time is dropped without a word.
#pragma once

#include "gateway/common/settings.h"

namespace tollpost {

// True when Verbosity is `level` or more.
bool AtVerbosity(const RunState& run, int level);

// printf to standard output when Verbosity is `level` or more.
void Say(const RunState& run, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// printf to standard error, at any verbosity: for errors that end the run
// and for what is found before a run is under way (the configuration's
// lines, read before the log can be open). Failures that the run survives
// go through Warn.
void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The warning path, for every failure that the run survives: printf to
// standard error at any verbosity and, when the log is open, the same text
// to the log, on a line of its own (a log line left without its end is
// ended first). A run that goes on after a warning decides for itself
// whether the failure left mail for the next run (RunState::ExitCode,
// RaiseExitCode).
void Warn(RunState& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The fatal path for an error that cannot be worked around once the run is
// under way (message base, toss, memory): prints the message on standard
// error, runs the cleanup that a lower part registered (the message base
// closes its open areas, so that what was written is flushed), and ends
// the program at once with the exit code; other open files are left to the
// operating system (stdio streams, the log among them, are flushed by the
// exit).
[[noreturn]] void Fatal(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The one cleanup Fatal runs before it exits (null: none). It runs once,
// even when it ends in Fatal itself.
void SetFatalCleanup(void (*cleanup)());

// Writes the format with the text put in for its one "%s", then "\n", to
// the log file; dropped when no log file is open or LogCount is 0.
void LogLine(RunState& run, const char* format, const char* text);

// True when log lines are kept in this run.
bool LogOpen(const RunState& run);

// printf to the log file under the same rule as LogLine, for lines with more
// arguments or without a line end (nothing is added).
void LogWrite(RunState& run, const char* format, ...) __attribute__((format(printf, 2, 3)));

void PrintUsage();
void PrintBanner();

}  // namespace tollpost
