// Delivery into the sendmail queue: a finished transit file written straight
// into the queue folder ServerO as one queued message (control file "qf",
// data file "df" and transcript file "xf", followed by the identifier).
#pragma once

#include "gateway/common/settings.h"
#include "gateway/delivery/send_transit.h"

namespace tollpost {

// Queues the transit file at transit_path (the caller removes it after).
// True when the entry was written whole: the data and transcript files
// flushed, then the control file made visible under its "qf" name. False
// when the queue could not be reached or a file could not be written whole;
// the reason is on standard error and nothing partial stays in the queue.
// `result`, when given, says why it failed (always a refusal for now).
bool SendQ(RunState& run, const char* transit_path, DeliveryResult* result = nullptr);

}  // namespace tollpost
