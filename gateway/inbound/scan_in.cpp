// The inbound scan: not written yet, so it tosses nothing.
#include "gateway/inbound/inbound.h"

namespace tollpost {

void ScanIn(RunState&, UserDirectory&) {}

}  // namespace tollpost
