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
    CommandLineResult result = CommandLineResult::Run;
    std::vector<std::string> unknown = {};  // the arguments that selected nothing
};

constexpr CommandLineResult kUsage = CommandLineResult::Usage, kVersion = CommandLineResult::Version,
                            kRun = CommandLineResult::Run;

TEST(CommandLine, Switches) {
    const Case cases[] = {
        {{}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-v"}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-vv"}, 1, 0, StampMode::None, {RI, CO, LQ}},
        {{"-vv", "-x"}, 2, 0, StampMode::None, {}, kRun, {"-x"}},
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
        {{"--in"}, 0, 0, StampMode::None, {}, kRun, {"--in"}},
        {{"-x"}, 0, 0, StampMode::None, {}, kRun, {"-x"}},
        {{""}, 0, 0, StampMode::None, {}, kRun, {""}},
        {{"-"}, 0, 0, StampMode::None, {}, kRun, {"-"}},
        {{"/"}, 0, 0, StampMode::None, {}, kRun, {"/"}},
        {{"--out", "-in", "-help", "/x"}, 0, 0, StampMode::None, {SI}, kRun, {"--out", "-help", "/x"}},
        {{"--verbose", "-v"}, 1, 0, StampMode::None, {}, kRun, {"--verbose"}},
        {{"-out", "-in"}, 0, 0, StampMode::None, {SO, SI}},
        {{"-in", "-out"}, 0, 0, StampMode::None, {SO, SI}},
        {{"-r", "-s"}, 0, 0, StampMode::Set, {}},
        {{"-s", "-r"}, 0, 0, StampMode::Reset, {}},
        {{"-l"}, 0, 1, StampMode::None, {}},
        {{"-in", "-ll", "/L"}, 0, 3, StampMode::None, {SI}},
        {{"-in", "-?", "-out"}, 0, 0, StampMode::None, {SI}, kUsage},
        {{"?"}, 0, 0, StampMode::None, {}, kUsage},
        {{"--help"}, 0, 0, StampMode::None, {}, kUsage},
        {{"-x", "--help", "-y"}, 0, 0, StampMode::None, {}, kUsage, {"-x"}},
        {{"--version"}, 0, 0, StampMode::None, {}, kVersion},
        {{"-in", "--version", "-?"}, 0, 0, StampMode::None, {SI}, kVersion},
        {{"--HELP"}, 0, 0, StampMode::None, {}, kRun, {"--HELP"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"tollpost"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const char* a : c.args) shown += std::string(" [") + a + "]";

        Settings s;
        std::vector<std::string> unknown;
        CommandLineResult result = ReadCommandLine(s, static_cast<int>(argv.size()), argv.data(), &unknown);
        EXPECT_EQ(result, c.result) << shown;
        EXPECT_EQ(unknown, c.unknown) << shown;
        EXPECT_EQ(s.Verbosity, c.verbosity) << shown;
        EXPECT_EQ(s.LogCount, c.logCount) << shown;
        EXPECT_EQ(s.Stamp, c.stamp) << shown;
        EXPECT_EQ(PlannedOperations(s), c.plan) << shown;
    }
}

}  // namespace
}  // namespace tollpost
