// The outbound scan: not written yet, so it sends nothing.
#include "gateway/outbound/outbound.h"

namespace tollpost {

void ScanOut(RunState&, UserDirectory&) {}

}  // namespace tollpost
