// SendPipe: what the sendmail program is given (arguments, environment,
// input), its exit status and every failure text; SendTransit removes the
// transit file whatever became of it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "gateway/delivery/send_transit.h"
#include "tests/support/scratch_folder.h"

namespace tollpost {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Spit(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A recording sendmail in a folder of its own, which it finds through the
// one variable it is given (ETC): its arguments, environment and input go
// to args, env and in there; the file "exit" holds its exit code, and
// "early" makes it exit at once without reading.
class SendPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        dir_ = scratch_.path();
        program_ = dir_ / "sendmail";
        Spit(program_,
             "#!/bin/sh\n"
             "PATH=/usr/bin:/bin\n"
             "[ -e \"$ETC/early\" ] && exit \"$(cat \"$ETC/early\")\"\n"
             "printf '%s\\n' \"$@\" > \"$ETC/args\"\n"
             "tr '\\0' '\\n' < /proc/$$/environ > \"$ETC/env\"\n"
             "cat > \"$ETC/in\"\n"
             "[ -e \"$ETC/signal\" ] && kill -TERM $$\n"
             "exit \"$(cat \"$ETC/exit\" 2>/dev/null || echo 0)\"\n");
        fs::permissions(program_, fs::perms::owner_all);
        run_.settings.EtcDir.Assign(dir_.string());
        run_.settings.LogCount = 1;
        run_.LogFile = std::tmpfile();
        transit_ = (dir_ / "TOLLPOST.001").string();
    }

    void TearDown() override { std::fclose(run_.LogFile); }

    std::string Log() {
        std::fflush(run_.LogFile);
        std::rewind(run_.LogFile);
        std::string out;
        int c;
        while ((c = std::getc(run_.LogFile)) != EOF) out.push_back(static_cast<char>(c));
        return out;
    }

    // Pipes the transit file; the text written on standard error. What
    // became of the copy is in result_.
    std::string Pipe(bool* delivered, const std::string& program) {
        testing::internal::CaptureStderr();
        *delivered = SendPipeTo(run_, transit_.c_str(), program, &result_);
        return testing::internal::GetCapturedStderr();
    }
    std::string Pipe(bool* delivered) { return Pipe(delivered, program_.string()); }

    tollpost_test::ScratchFolder scratch_{"tollpost-send-pipe"};
    fs::path dir_;
    fs::path program_;
    std::string transit_;
    RunState run_;
    DeliveryResult result_;
};

TEST_F(SendPipeTest, TheMailAfterTheEnvelopeLineByteForByte) {
    const std::string mail = "From: a@bbs.example.org\nSubject: s\nTo: c@example.org\n\n" +
                             std::string(2000, 'w') + "\n.\nafter the dot\n\xfe\x01 odd bytes\n";
    Spit(transit_, "From a@bbs.example.org c@example.org \n" + mail);
    bool delivered = false;
    EXPECT_EQ(Pipe(&delivered), "");
    EXPECT_TRUE(delivered);
    EXPECT_EQ(Slurp(dir_ / "in"), mail);
    EXPECT_EQ(Slurp(dir_ / "args"), "-t\n-i\n-f\na@bbs.example.org\n");
    EXPECT_EQ(Slurp(dir_ / "env"), "ETC=" + dir_.string() + "\n");
    EXPECT_EQ(Log(), " sending From: a@bbs.example.org To: c@example.org, pipe returns 0\n");
}

TEST_F(SendPipeTest, ALongEnvelopeLineNeverReachesThePipe) {
    Spit(transit_, "From " + std::string(300, 's') + " rcpt \nbody\n");
    bool delivered = false;
    Pipe(&delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(Slurp(dir_ / "in"), "body\n");
    // The envelope line is read whole, as the queue reads it: the sender is
    // never cut into another address.
    EXPECT_EQ(Slurp(dir_ / "args"), "-t\n-i\n-f\n" + std::string(300, 's') + "\n");
}

TEST_F(SendPipeTest, ASenderBeginningWithADashIsJoinedToItsOption) {
    Spit(transit_, "From -oQ/tmp/x rcpt \nbody\n");
    bool delivered = false;
    Pipe(&delivered);
    EXPECT_EQ(Slurp(dir_ / "args"), "-t\n-i\n-f-oQ/tmp/x\n");
}

// Every status other than 0 is reported, and tells the caller whether the
// copy was refused for good (64, 65, 67, 68, 76, 77) or for now, and why.
TEST_F(SendPipeTest, ExitStatusesOtherThanZero) {
    constexpr DeliveryOutcome kGood = DeliveryOutcome::RefusedForGood;
    constexpr DeliveryOutcome kNow = DeliveryOutcome::RefusedForNow;
    struct Case {
        const char* code;
        const char* text;
        DeliveryOutcome outcome;
        const char* reason;
    };
    const Case cases[] = {
        {"64", "SENDMAIL returned 64: SENDMAIL Commandline Usage Error\n", kGood,
         "SENDMAIL Commandline Usage Error (sendmail exit code 64)"},
        {"65", "SENDMAIL returned 65: Data Format Error\n", kGood, "Data Format Error (sendmail exit code 65)"},
        {"67", "SENDMAIL returned 67: Addressee Unknown\n", kGood, "Addressee Unknown (sendmail exit code 67)"},
        {"68", "SENDMAIL returned 68: Host Name Unknown\n", kGood, "Host Name Unknown (sendmail exit code 68)"},
        {"73", "SENDMAIL returned 73: Can't create user output file\n", kNow,
         "Can't create user output file (sendmail exit code 73)"},
        {"75", "SENDMAIL returned 75: temp failure, please retry\n", kNow,
         "temp failure, please retry (sendmail exit code 75)"},
        {"76", "SENDMAIL returned 76: Remote error in protocol\n", kGood,
         "Remote error in protocol (sendmail exit code 76)"},
        {"77", "SENDMAIL returned 77: Permission Denied\n", kGood, "Permission Denied (sendmail exit code 77)"},
        {"78", "SENDMAIL returned 78: Configuration Error\n", kNow, "Configuration Error (sendmail exit code 78)"},
        {"1", "SENDMAIL returned 1\n", kNow, "sendmail exit code 1"},
        {"63", "SENDMAIL returned 63\n", kNow, "sendmail exit code 63"},
        {"79", "SENDMAIL returned 79\n", kNow, "sendmail exit code 79"},
    };
    std::string log;
    for (const Case& c : cases) {
        Spit(transit_, "From a b \nbody\n");
        Spit(dir_ / "exit", std::string(c.code) + "\n");
        bool delivered = true;
        EXPECT_EQ(Pipe(&delivered), c.text);
        EXPECT_FALSE(delivered) << c.code;
        EXPECT_EQ(result_.outcome, c.outcome) << c.code;
        EXPECT_EQ(result_.code, std::atoi(c.code));
        EXPECT_EQ(result_.reason, c.reason);
        log += std::string(" sending From: a To: b, pipe returns ") + c.code + "\n" + c.text;
    }
    EXPECT_EQ(Log(), log);
    // And a copy that was taken says so.
    Spit(dir_ / "exit", "0\n");
    Spit(transit_, "From a b \nbody\n");
    bool delivered = false;
    Pipe(&delivered);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(result_.outcome, DeliveryOutcome::Taken);
}

TEST_F(SendPipeTest, EndedByASignal) {
    Spit(transit_, "From a b \nbody\n");
    Spit(dir_ / "signal", "");
    bool delivered = true;
    EXPECT_EQ(Pipe(&delivered), "SENDMAIL returned 143\n");  // 128 + SIGTERM
    EXPECT_FALSE(delivered);
    EXPECT_EQ(result_.outcome, DeliveryOutcome::RefusedForNow);
}

TEST_F(SendPipeTest, AProgramThatEndsWithoutReadingNeverEndsTheGateway) {
    // Far more than a pipe holds: the writes fail on the broken pipe.
    Spit(transit_, "From a b \n" + std::string(4 << 20, 'x'));
    for (const char* code : {"0", "1"}) {
        Spit(dir_ / "early", code);
        bool delivered = false;
        std::string said = Pipe(&delivered);
        EXPECT_EQ(delivered, code[0] == '0');
        EXPECT_EQ(said, code[0] == '0' ? "" : "SENDMAIL returned 1\n");
    }
}

TEST_F(SendPipeTest, NoProgram) {
    Spit(transit_, "From a b \nbody\n");
    for (const std::string& program : {std::string(), (dir_ / "no-such-program").string()}) {
        bool delivered = true;
        EXPECT_EQ(Pipe(&delivered, program), "CreatePipe to SENDMAIL returned 2\n");
        EXPECT_FALSE(delivered);
        EXPECT_EQ(result_.outcome, DeliveryOutcome::RefusedForNow);
        EXPECT_EQ(result_.code, -1);
        EXPECT_EQ(result_.reason, "sendmail could not be started (No such file or directory)");
    }
    // The log line begun for each copy is ended by the warning's own line.
    EXPECT_EQ(Log(), " sending From: a To: b\nCreatePipe to SENDMAIL returned 2\n"
                     " sending From: a To: b\nCreatePipe to SENDMAIL returned 2\n");
}

TEST_F(SendPipeTest, NoTransitFile) {
    bool delivered = true;
    EXPECT_EQ(Pipe(&delivered), "Tollpost SP: can't open " + transit_ + "\n");
    EXPECT_FALSE(delivered);
    EXPECT_EQ(Log(), "Tollpost SP: can't open " + transit_ + "\n");
}

// At verbosity 1 each copy is a whole progress line on standard output;
// standard error carries only what went wrong.
TEST_F(SendPipeTest, ProgressLinesOnStandardOutput) {
    run_.settings.Verbosity = 1;
    Spit(transit_, "From a b \nbody\n");
    testing::internal::CaptureStdout();
    bool delivered = false;
    EXPECT_EQ(Pipe(&delivered), "");
    EXPECT_TRUE(delivered);
    Spit(transit_, "From a c \nbody\n");
    CarriedByFirstCopy(run_, transit_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " sending From: a To: b\n sending From: a To: c, in the first copy\n");
}

TEST_F(SendPipeTest, CarriedByTheFirstCopy) {
    Spit(transit_, "From a b \nbody\n");
    CarriedByFirstCopy(run_, transit_.c_str());
    EXPECT_FALSE(fs::exists(transit_));
    EXPECT_FALSE(fs::exists(dir_ / "in"));
    EXPECT_EQ(Log(), " sending From: a To: b, in the first copy\n");
}

TEST_F(SendPipeTest, SendTransitRemovesTheFileEitherWay) {
    // The pipe with whatever sendmail this host has first on PATH is not
    // what is tested here; the queue's failure is: ServerO does not exist.
    run_.settings.Send = SendMode::Queue;
    run_.settings.ServerO.Assign((dir_ / "no-queue/").string());
    Spit(transit_, "From a b \nFrom: a\n\nbody\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(SendTransit(run_, transit_.c_str()));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(transit_));
}

}  // namespace
}  // namespace tollpost
