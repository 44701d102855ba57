// Console and log output (see console.h).
#include "gateway/common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tollpost {

bool AtVerbosity(const RunState& run, int level) { return run.settings.Verbosity >= level; }

void Say(const RunState& run, int level, const char* format, ...) {
    if (!AtVerbosity(run, level)) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
}

void Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void Warn(RunState& run, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (LogOpen(run)) {
        va_list again;
        va_copy(again, args);
        std::vfprintf(run.LogFile, format, again);
        va_end(again);
    }
    std::vfprintf(stderr, format, args);
    va_end(args);
}

namespace {
void (*fatal_cleanup)() = nullptr;
}  // namespace

void SetFatalCleanup(void (*cleanup)()) { fatal_cleanup = cleanup; }

void Fatal(int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    if (void (*cleanup)() = fatal_cleanup) {
        fatal_cleanup = nullptr;  // a failure inside the cleanup exits at once
        cleanup();
    }
    std::exit(code);
}

bool LogOpen(const RunState& run) { return run.LogFile != nullptr && run.settings.LogCount >= 1; }

void LogLine(RunState& run, const char* format, const char* text) {
    if (!LogOpen(run)) return;
    std::fprintf(run.LogFile, format, text != nullptr ? text : "");
    std::fputc('\n', run.LogFile);
}

void LogWrite(RunState& run, const char* format, ...) {
    if (!LogOpen(run)) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(run.LogFile, format, args);
    va_end(args);
}

void PrintUsage() {
    std::printf("TOLLPOST %s\n\n", kVersion);
    std::fputs("usage: tollpost [-opts]\n", stdout);
    std::fputs("where:         -in = scan mail into email area\n", stdout);
    std::fputs("               -out= scan mail out of email area\n", stdout);
    std::fputs("               -v=verbose -vv=more verbose\n", stdout);
    std::fputs("               -l=keep tollpost.log\n", stdout);
    std::fputs("               no options just reports pending mail\n", stdout);
}

void PrintBanner() {
    std::printf("Tollpost Vers %s - Internet mail gateway for the BBS\n", kVersion);
    std::fputs("Message base: Squish and *.MSG areas, through the Tollpost message-base library\n", stdout);
}

}  // namespace tollpost
