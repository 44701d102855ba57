// The calling order of the reports and scans (see run.h).
#include "gateway/run/run.h"

namespace tollpost {

std::vector<Operation> PlannedOperations(const Settings& s) {
    std::vector<Operation> plan;
    if (s.ReportInbox) plan.push_back(Operation::ReportIncoming);
    if (s.ReportOutbound) plan.push_back(Operation::CountOutbound);
    if (s.ReportQueue) plan.push_back(Operation::ListQueue);
    if (s.DoOutbound) plan.push_back(Operation::ScanOut);
    if (s.DoInbound) plan.push_back(Operation::ScanIn);
    return plan;
}

}  // namespace tollpost
