// Test helpers for the inbound side: a run with its work buffers, an inbox
// folder in a scratch place, and writers for the files put into it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"
#include "tests/support/scratch_run.h"

namespace tollpost::testing {

// The scratch run (tests/support/scratch_run.h) whose inbox is its folder.
class InboxRun : public tollpost_test::ScratchRun {
public:
    InboxRun() : ScratchRun("inbound_test") {
        settings().ServerI.Assign(dir());
        settings().KeepA = HeaderLines::Keep;
    }

    // An AcceptList entry: a domain pattern and its area.
    void Accept(const std::string& pattern, const std::string& path) {
        AreaSpec area;
        area.name.Assign(pattern);
        area.path.Assign(path);
        area.kind = kAreaKindMsg;
        AppendArea(run().buffers.AcceptList, area);
    }

    // The names in a pool, blanked ones included as "".
    static std::vector<std::string> Names(const NamePool& pool) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pool.count; ++i) out.emplace_back(pool.data + pool.starts[i]);
        return out;
    }
};

}  // namespace tollpost::testing
