// The queue report: not written yet, so it reports nothing.
#include "gateway/outbound/outbound.h"

namespace tollpost {

void ListQueue(RunState&) {}

}  // namespace tollpost
