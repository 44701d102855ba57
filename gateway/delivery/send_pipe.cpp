// Delivery through the sendmail program: one transit file piped into one
// run of "sendmail -t -i -f SENDER", found on PATH (else /usr/sbin/sendmail,
// then /usr/lib/sendmail), with the environment "ETC=..." alone, and waited
// for.
//
// The envelope line of the transit file gives the sender and the recipient
// (for the log); everything after it goes into the pipe byte for byte, so
// the first line sendmail reads is the mail's "From:" line. The program's
// result is its exit status: 0 means it took the mail. A broken pipe (a
// program that ends before reading all of its input) never ends the
// gateway: the copy then counts by the program's status like any other.
//
// At verbosity 1 each copy gives the progress line " sending From: %s To:
// %s" on standard output; the log line of the copy ends with the program's
// result (", pipe returns %d").
//
// How it fails: a transit file that does not open ("Tollpost SP: can't open
// %s"), a program that cannot be started ("CreatePipe to SENDMAIL returned
// %d", the errno), a wait that fails ("PS: WaitChild failed with error %d")
// or a status other than 0 ("SENDMAIL returned %d: %s") is a warning
// (standard error and the log) and SendPipe returns false, with the refusal
// and its reason in words for the sender in the caller's DeliveryResult.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "gateway/common/console.h"
#include "gateway/delivery/send_transit.h"
#include "gateway/delivery/transit_file.h"
#include "platform/child.h"
#include "platform/files.h"

namespace tollpost {

namespace {

constexpr std::size_t kPipePiece = 16384;

// The texts of the standard sendmail exit codes 64 to 78.
constexpr const char* kExitTexts[] = {
    "SENDMAIL Commandline Usage Error", "Data Format Error",
    "Could not open input",             "Addressee Unknown",
    "Host Name Unknown",                "Remote Service Unavailable",
    "Internal SENDMAIL software error", "SENDMAIL System Error",
    "Critical OS File Missing",         "Can't create user output file",
    "I/O Error",                        "temp failure, please retry",
    "Remote error in protocol",         "Permission Denied",
    "Configuration Error",
};
constexpr int kFirstExitText = 64;
constexpr int kLastExitText = kFirstExitText + static_cast<int>(std::size(kExitTexts)) - 1;

// The log line of a copy, begun (its end says what became of the copy), and
// the same words as a whole progress line at verbosity 1, ending with `note`.
void BeginLogLine(RunState& run, const TransitEnvelope& envelope, const char* note = "") {
    const char* sender = envelope.sender.c_str();
    const char* recipient = envelope.recipient.c_str();
    LogWrite(run, " sending From: %s To: %s", sender, recipient);
    Say(run, 1, " sending From: %s To: %s%s\n", sender, recipient, note);
}

void Refused(DeliveryResult* result, int code, std::string reason) {
    if (result == nullptr) return;
    result->outcome = code > 0 && RefusedForGood(code) ? DeliveryOutcome::RefusedForGood
                                                       : DeliveryOutcome::RefusedForNow;
    result->code = code;
    result->reason = std::move(reason);
}

// Copies the rest of the transit file into the pipe; stops at the first
// failed write (a program that stopped reading).
void CopyIntoPipe(std::FILE* transit, int pipe) {
    std::vector<char> piece(kPipePiece);
    std::size_t n;
    while ((n = std::fread(piece.data(), 1, piece.size(), transit)) > 0)
        if (!platform::WriteFully(pipe, piece.data(), n)) return;
}

}  // namespace

bool SendPipe(RunState& run, const char* transit_path, DeliveryResult* result) {
    return SendPipeTo(run, transit_path,
                      platform::FindProgram("sendmail", {"/usr/sbin/sendmail", "/usr/lib/sendmail"}),
                      result);
}

bool SendPipeTo(RunState& run, const char* transit_path, const std::string& program,
                DeliveryResult* result) {
    if (result != nullptr) *result = DeliveryResult();
    std::FILE* transit = platform::OpenFile(transit_path, "rb");
    if (transit == nullptr) {
        Warn(run, "Tollpost SP: can't open %s\n", transit_path);
        Refused(result, -1, "its transit file could not be opened");
        return false;
    }
    TransitEnvelope envelope;
    ReadEnvelopeLine(transit, &envelope);
    BeginLogLine(run, envelope);

    // A sender that begins with "-" is joined to its -f in one argument, so
    // that no sendmail can take it for an option of its own.
    std::vector<std::string> arguments = {"sendmail", "-t", "-i"};
    if (!envelope.sender.empty() && envelope.sender[0] == '-') {
        arguments.push_back(std::string("-f") + envelope.sender);
    } else {
        arguments.push_back("-f");
        arguments.push_back(envelope.sender);
    }
    std::vector<std::string> environment = {std::string("ETC=") + run.settings.EtcDir.c_str()};

    platform::IgnoreBrokenPipes();
    std::fflush(stdout);  // the program shares our standard output
    platform::ChildProcess child;
    int error = platform::StartWithInputPipe(program, arguments, environment, &child);
    if (error != 0) {
        std::fclose(transit);
        Warn(run, "CreatePipe to SENDMAIL returned %d\n", error);
        Refused(result, -1, std::string("sendmail could not be started (") + std::strerror(error) + ")");
        return false;
    }
    {
        platform::Descriptor input(child.input);
        CopyIntoPipe(transit, input.get());
        std::fclose(transit);
    }  // the write end closes: the program reads the end of its input

    int status = 0;
    error = platform::WaitForChild(child.pid, &status);
    if (error != 0) {
        Warn(run, "PS: WaitChild failed with error %d\n", error);
        Refused(result, -1, std::string("sendmail could not be waited for (") + std::strerror(error) + ")");
        return false;
    }
    int code = platform::ExitResult(status);
    LogWrite(run, ", pipe returns %d\n", code);
    if (code == 0) return true;
    char reason[128];
    if (code >= kFirstExitText && code <= kLastExitText) {
        Warn(run, "SENDMAIL returned %d: %s\n", code, kExitTexts[code - kFirstExitText]);
        std::snprintf(reason, sizeof reason, "%s (sendmail exit code %d)", kExitTexts[code - kFirstExitText],
                      code);
    } else {
        Warn(run, "SENDMAIL returned %d\n", code);
        std::snprintf(reason, sizeof reason, "sendmail exit code %d", code);
    }
    Refused(result, code, reason);
    return false;
}

void CarriedByFirstCopy(RunState& run, const char* transit_path) {
    if (std::FILE* transit = platform::OpenFile(transit_path, "rb")) {
        TransitEnvelope envelope;
        ReadEnvelopeLine(transit, &envelope);
        std::fclose(transit);
        BeginLogLine(run, envelope, ", in the first copy");
        LogWrite(run, ", in the first copy\n");
    } else {
        Warn(run, "Tollpost SP: can't open %s\n", transit_path);
    }
    platform::RemoveFile(transit_path);
}

}  // namespace tollpost
