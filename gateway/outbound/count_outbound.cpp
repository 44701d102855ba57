// The outbound report: not written yet, so it reports nothing.
#include "gateway/outbound/outbound.h"

namespace tollpost {

void CountOutbound(RunState&) {}

}  // namespace tollpost
