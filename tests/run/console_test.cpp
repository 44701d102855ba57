// Log lines reach the log file only while it is open and logging is on.
#include "gateway/common/console.h"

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
