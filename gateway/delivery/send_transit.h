// Hand-over of one finished transit file to the host's sendmail: through
// the sendmail program on a pipe (SendPipe) or into the sendmail queue
// (SendQ), chosen by the Send setting. The outbound scan and the returned
// mail both deliver through SendTransit.
#pragma once

#include <string>

#include "gateway/common/settings.h"

namespace tollpost {

// Delivers the transit file at transit_path by the Send setting, then
// removes the file whether the delivery succeeded or not. True when the
// copy was handed over: the sendmail program took it and ended with status
// 0, or it was written whole into the queue. Every failure has been
// reported on standard error (and in the log) when it returns false.
bool SendTransit(RunState& run, const char* transit_path);

// Pipes the transit file at transit_path into the sendmail program
// ("sendmail -t -i -f SENDER") and waits for it. True when the program
// was started, read the mail and ended with exit status 0. The caller
// removes the file.
bool SendPipe(RunState& run, const char* transit_path);

// SendPipe with the program given by its path (empty: none was found).
bool SendPipeTo(RunState& run, const char* transit_path, const std::string& program);

// A further copy of a message whose address block went out whole with its
// first copy (sendmail -t delivers that copy to every address of the
// block): nothing is piped, the copy's log line says it went in the first
// copy, and the file at transit_path is removed.
void CarriedByFirstCopy(RunState& run, const char* transit_path);

}  // namespace tollpost
