// The command-line switches and the operations they select, as one table.
#include "gateway/run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/run/run.h"

namespace tollpost {
namespace {

using Ops = std::vector<Operation>;
constexpr Operation RI = Operation::ReportIncoming, CO = Operation::CountOutbound,
                    LQ = Operation::ListQueue, SO = Operation::ScanOut, SI = Operation::ScanIn;

struct Case {
    std::vector<const char*> args;
    int verbosity;
    int logCount;
    StampMode stamp;
    Ops plan;
    bool usage = false;
};

TEST(CommandLine, Switches) {
    const Case cases[] = {
        {{}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-v"}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-vv"}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-vv", "-x"}, 2, 0, StampMode::None, {}},
        {{"-vvv", "-in"}, 3, 0, StampMode::None, {SI}},
        {{"-pi"}, 1, 0, StampMode::None, {RI}},
        {{"-pi", "-in"}, 1, 0, StampMode::None, {SI}},
        {{"-in", "-pi"}, 1, 0, StampMode::None, {RI, SI}},
        {{"-pio", "-v", "-v"}, 3, 0, StampMode::None, {RI, CO}},
        {{"-PQx"}, 1, 0, StampMode::None, {LQ}},
        {{"in"}, 0, 0, StampMode::None, {SI}},
        {{"/in"}, 0, 0, StampMode::None, {SI}},
        {{"-in"}, 0, 0, StampMode::None, {SI}},
        {{"-IN"}, 0, 0, StampMode::None, {SI}},
        {{"-inbound"}, 0, 0, StampMode::None, {SI}},
        {{"--in"}, 0, 0, StampMode::None, {}},
        {{"-x"}, 0, 0, StampMode::None, {}},
        {{""}, 0, 0, StampMode::None, {}},
        {{"-"}, 0, 0, StampMode::None, {}},
        {{"-out", "-in"}, 0, 0, StampMode::None, {SO, SI}},
        {{"-in", "-out"}, 0, 0, StampMode::None, {SO, SI}},
        {{"-r", "-s"}, 0, 0, StampMode::Set, {}},
        {{"-s", "-r"}, 0, 0, StampMode::Reset, {}},
        {{"-l"}, 0, 1, StampMode::None, {}},
        {{"-in", "-ll", "/L"}, 0, 3, StampMode::None, {SI}},
        {{"-in", "-?", "-out"}, 0, 0, StampMode::None, {SI}, true},
        {{"?"}, 0, 0, StampMode::None, {}, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"tollpost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char* a : c.args) shown += std::string(" [") + a + "]";

        Settings s;
        CommandLineResult result = ReadCommandLine(s, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(result == CommandLineResult::Usage, c.usage) << shown;
        EXPECT_EQ(s.Verbosity, c.verbosity) << shown;
        EXPECT_EQ(s.LogCount, c.logCount) << shown;
        EXPECT_EQ(s.Stamp, c.stamp) << shown;
        EXPECT_EQ(PlannedOperations(s), c.plan) << shown;
    }
}

}  // namespace
}  // namespace tollpost
