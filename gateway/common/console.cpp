// Console and log output (see console.h).
#include "gateway/common/console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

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

namespace {

// The text of a printf format, however long.
std::string Formatted(const char* format, va_list args) {
    char room[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(room, sizeof room, format, again);
    va_end(again);
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < sizeof room) return std::string(room, static_cast<std::size_t>(n));
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// Writes the text to the log and keeps whether its last line is ended.
void ToLog(RunState& run, const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), run.LogFile);
    run.LogLineOpen = text.back() != '\n';
}

}  // namespace

void Warn(RunState& run, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Formatted(format, args);
    va_end(args);
    if (LogOpen(run)) {
        // A warning stands on a line of its own: a log line left half
        // written (a delivery that failed on its way) is ended first.
        if (run.LogLineOpen) ToLog(run, "\n");
        ToLog(run, text);
    }
    std::fputs(text.c_str(), stderr);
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
    run.LogLineOpen = false;
}

void LogWrite(RunState& run, const char* format, ...) {
    if (!LogOpen(run)) return;
    va_list args;
    va_start(args, format);
    ToLog(run, Formatted(format, args));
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
