// The inbox report: not written yet, so it reports nothing.
#include "gateway/inbound/inbound.h"

namespace tollpost {

void ReportIncoming(RunState&) {}

}  // namespace tollpost
