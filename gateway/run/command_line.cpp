// Command-line switches (see command_line.h).
#include "gateway/run/command_line.h"

#include <cstring>

#include "platform/path.h"

namespace tollpost {

namespace {

void AllReports(Settings& s, bool on) {
    s.ReportInbox = on;
    s.ReportOutbound = on;
    s.ReportQueue = on;
}

}  // namespace

CommandLineResult ReadCommandLine(Settings& s, int argc, const char* const* argv,
                                  std::vector<std::string>* unknown) {
    if (argc <= 1) {
        // A bare run reports what mail is waiting.
        s.Verbosity = 1;
        AllReports(s, true);
        return CommandLineResult::Run;
    }
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--help") == 0) return CommandLineResult::Usage;
        if (std::strcmp(argv[a], "--version") == 0) return CommandLineResult::Version;
        const char* arg = argv[a];
        if (*arg == '/' || *arg == '-') ++arg;
        const int rest = static_cast<int>(std::strlen(arg));  // from the switch to the end
        switch (platform::LowerAscii(*arg)) {
            case 'i':
                s.DoInbound = true;
                AllReports(s, false);
                break;
            case 'o':
                s.DoOutbound = true;
                AllReports(s, false);
                break;
            case 'r':
                s.Stamp = StampMode::Reset;
                break;
            case 's':
                s.Stamp = StampMode::Set;
                break;
            case 'p':
                ++s.Verbosity;
                for (const char* p = arg + 1; *p != '\0'; ++p) {
                    switch (platform::LowerAscii(*p)) {
                        case 'i': s.ReportInbox = true; break;
                        case 'o': s.ReportOutbound = true; break;
                        case 'q': s.ReportQueue = true; break;
                        default: break;
                    }
                }
                break;
            case 'v':
                if (argc == 2) {
                    // Alone, -v (and -vv) is the same as a bare run.
                    s.Verbosity = 1;
                    AllReports(s, true);
                } else {
                    s.Verbosity += rest;
                }
                break;
            case 'l':
                s.LogCount += rest;
                break;
            case '?':
                return CommandLineResult::Usage;
            default:
                if (unknown != nullptr) unknown->emplace_back(argv[a]);
                break;
        }
    }
    return CommandLineResult::Run;
}

}  // namespace tollpost
