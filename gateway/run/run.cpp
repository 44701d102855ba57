// The run sequence of tollpost (see run.h).
#include "gateway/run/run.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gateway/inbound/inbound.h"
#include "gateway/outbound/outbound.h"
#include "gateway/run/command_line.h"
#include "gateway/run/config_file.h"
#include "gateway/common/console.h"
#include "gateway/run/environment.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/time_stamp.h"
#include "gateway/common/work_buffers.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/state/state_db.h"
#include "gateway/users/user_directory.h"
#include "gateway/users/user_index.h"
#include "platform/files.h"
#include "platform/times.h"

namespace tollpost {

namespace {

// What the program holds for one run: the shared run state and the user
// directory of the lookups.
struct Program {
    RunState run;
    UserDirectory users;
};

void Call(Program& program, Operation op) {
    RunState& run = program.run;
    switch (op) {
        case Operation::ReportIncoming: ReportIncoming(run); break;
        case Operation::CountOutbound: CountOutbound(run); break;
        case Operation::ListQueue: ListQueue(run); break;
        case Operation::ScanOut: ScanOut(run, program.users); break;
        case Operation::ScanIn: ScanIn(run, program.users); break;
    }
}

int Run(Program& program, int argc, const char* const* argv) {
    RunState& run = program.run;
    Settings& s = run.settings;

    if (!AllocateWorkBuffers(run.buffers)) {
        Complain("%s", kOutOfMemoryMessage);
        return kExitOutOfMemory;
    }
    std::vector<std::string> unknown;
    CommandLineResult asked = ReadCommandLine(s, argc, argv, &unknown);
    for (const std::string& arg : unknown) Warn(run, "Tollpost: ignoring unknown switch \"%s\"\n", arg.c_str());
    if (asked == CommandLineResult::Usage) {
        PrintUsage();
        return kExitNormal;
    }
    if (asked == CommandLineResult::Version) {
        std::printf("tollpost %s\n", kVersion);
        return kExitNormal;
    }
    SetDefaults(s);
    if (int rc = ReadEnvironment(s)) return rc;
    if (int rc = ReadConfiguration(run)) return rc;
    if (!FillDefaultAreas(run)) {
        Complain("%s", kOutOfMemoryMessage);
        return kExitOutOfMemory;
    }

    if (s.Stamp != StampMode::None) {
        s.LastLook = s.Stamp == StampMode::Reset ? 0 : platform::CurrentTime();
        if (!WriteTimeStamp(s.StampPath.view(), s.LastLook)) {
            Warn(run, "Tollpost: Can't write time stamp %s\n", s.StampPath.c_str());
            return kExitMailLeft;  // the old stamp stays
        }
        std::fputs(s.Stamp == StampMode::Reset ? "Time Stamp Reset\n" : "Time Stamp Set\n", stdout);
        return kExitNormal;
    }

    s.LastLook = ReadTimeStamp(s.StampPath.view());
    s.OwnAddress = ReadFidoAddress(s.MyA.c_str());
    OpenUserIndexes(s, &program.users);
    program.users.run = &run;  // the lookups warn through the run
    if (AtVerbosity(run, 1)) PrintBanner();
    if ((s.DoInbound || s.DoOutbound) && s.LogCount >= 1) {
        run.LogFile = platform::OpenFile(s.LogF.view(), "a+");
        if (run.LogFile == nullptr) Warn(run, "Tollpost: Can't open log file %s\n", s.LogF.c_str());
    }

    // The toss keeps its state. The outbound report only reads it, and the
    // outbound scan needs it only for mail refused before (whose records a
    // database holds), or refused now, or sent with a MSGID whose pair the
    // thread map keeps (ScanOut then opens it, creating it), so neither
    // makes a database where there is none yet.
    if (s.DoInbound ||
        ((s.DoOutbound || s.ReportOutbound) &&
         platform::PathExists(std::string(s.ConfigDir.view()) + kStateFileName)))
        run.State = OpenGatewayState(run);

    for (Operation op : PlannedOperations(s)) Call(program, op);

    CloseGatewayState(run.State);
    run.State = nullptr;

    if (run.LogFile != nullptr) {
        bool written = std::ferror(run.LogFile) == 0;
        written = std::fclose(run.LogFile) == 0 && written;
        run.LogFile = nullptr;
        if (!written) Warn(run, "Tollpost: Can't write log file %s\n", s.LogF.c_str());
    }
    CloseUserIndexes(&program.users);
    return run.ExitCode;  // kExitNormal unless a part could not do all its work
}

}  // namespace

int RunTollpost(int argc, const char* const* argv) {
    // The run state is large; it lives on the heap for the one run.
    auto program = std::make_unique<Program>();
    int rc = Run(*program, argc, argv);
    std::fflush(stdout);
    ReleaseWorkBuffers(program->run.buffers);
    return rc;
}

}  // namespace tollpost
