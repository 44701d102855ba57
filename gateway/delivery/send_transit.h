// Hand-over of one finished transit file to the host's sendmail: through
// the sendmail program on a pipe (SendPipe) or into the sendmail queue
// (SendQ), chosen by the Send setting. The outbound scan and the returned
// mail both deliver through SendTransit.
#pragma once

#include <string>

#include "gateway/common/settings.h"

namespace tollpost {

// What became of one hand-over, for a caller that keeps track of the
// copies that were not taken. A refusal for good is one of sendmail's exit
// codes 64 (usage), 65 (data format), 67 (addressee unknown), 68 (host
// unknown), 76 (protocol) and 77 (permission): the same copy would be
// refused again. Every other failure may pass (75, a sendmail that does not
// start or ends by a signal, a queue that cannot be written).
enum class DeliveryOutcome { Taken, RefusedForNow, RefusedForGood };

struct DeliveryResult {
    DeliveryOutcome outcome = DeliveryOutcome::Taken;
    int code = 0;        // sendmail's exit code, or -1 when it gave none
    std::string reason;  // for the sender: "Addressee Unknown (sendmail exit code 67)"
};

// True for the exit codes that refuse a copy for good.
bool RefusedForGood(int exit_code);

// Delivers the transit file at transit_path by the Send setting, then
// removes the file whether the delivery succeeded or not. True when the
// copy was handed over: the sendmail program took it and ended with status
// 0, or it was written whole into the queue. Every failure has been
// reported on standard error (and in the log) when it returns false, and
// `result` (when given) says why.
bool SendTransit(RunState& run, const char* transit_path, DeliveryResult* result = nullptr);

// Pipes the transit file at transit_path into the sendmail program
// ("sendmail -t -i -f SENDER") and waits for it. True when the program
// was started, read the mail and ended with exit status 0. The caller
// removes the file.
bool SendPipe(RunState& run, const char* transit_path, DeliveryResult* result = nullptr);

// SendPipe with the program given by its path (empty: none was found).
bool SendPipeTo(RunState& run, const char* transit_path, const std::string& program,
                DeliveryResult* result = nullptr);

// A further copy of a message whose address block went out whole with its
// first copy (sendmail -t delivers that copy to every address of the
// block): nothing is piped, the copy's log line says it went in the first
// copy, and the file at transit_path is removed.
void CarriedByFirstCopy(RunState& run, const char* transit_path);

}  // namespace tollpost
