// Log lines reach the log file only while it is open and logging is on.
#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tollpost {
namespace {

std::string Contents(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(Console, LogLines) {
    auto run = std::make_unique<RunState>();
    LogLine(*run, " Scanned %s", "nothing");  // no log file: dropped

    run->LogFile = std::tmpfile();
    ASSERT_NE(run->LogFile, nullptr);
    LogLine(*run, " Scanned %s", "dropped");  // LogCount 0
    run->settings.LogCount = 1;
    LogLine(*run, " Scanned %s", "area");
    LogWrite(*run, "%d of %s", 2, "3");
    EXPECT_EQ(Contents(run->LogFile), " Scanned area\n2 of 3");
    std::fclose(run->LogFile);
}

// A warning goes to standard error at every verbosity, and to the log when
// it is open, on a line of its own: a log line begun and not ended is ended
// first, a line ended already is not ended twice.
TEST(Console, WarningsReachStandardErrorAndTheOpenLog) {
    auto run = std::make_unique<RunState>();
    testing::internal::CaptureStderr();
    Warn(*run, "Can't %s %d\n", "write", 1);  // no log
    run->LogFile = std::tmpfile();
    ASSERT_NE(run->LogFile, nullptr);
    Warn(*run, "Can't %s %d\n", "write", 2);  // LogCount 0: the log is not kept
    run->settings.LogCount = 1;
    LogWrite(*run, " sending %s", "a");
    Warn(*run, "Can't %s %d\n", "write", 3);
    LogLine(*run, " Enqueued as %s", "AA01");
    Warn(*run, "%s\n", std::string(600, 'x').c_str());  // longer than any first try
    LogWrite(*run, "-- Send %d\n", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't write 1\nCan't write 2\nCan't write 3\n" + std::string(600, 'x') + "\n");
    EXPECT_EQ(Contents(run->LogFile), " sending a\nCan't write 3\n Enqueued as AA01\n" +
                                          std::string(600, 'x') + "\n-- Send 1\n");
    std::fclose(run->LogFile);
}

TEST(Console, ExitCodesOnlyRise) {
    int code = 0;
    RaiseExitCode(code, kExitMailLeft);
    EXPECT_EQ(code, kExitMailLeft);
    code = kExitFailure;
    RaiseExitCode(code, kExitMailLeft);
    EXPECT_EQ(code, kExitFailure);
}

TEST(Console, Verbosity) {
    auto run = std::make_unique<RunState>();
    run->settings.Verbosity = 2;
    EXPECT_TRUE(AtVerbosity(*run, 1));
    EXPECT_TRUE(AtVerbosity(*run, 2));
    EXPECT_FALSE(AtVerbosity(*run, 4));
    testing::internal::CaptureStdout();
    Say(*run, 2, "shown %s\n", "here");
    Say(*run, 4, "not shown\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown here\n");
}

TEST(Console, FatalEndsTheProgramWithItsCode) {
    EXPECT_EXIT(Fatal(255, "Can't open area %s\n", "email"), testing::ExitedWithCode(255), "Can't open area email\n");
}

}  // namespace
}  // namespace tollpost
