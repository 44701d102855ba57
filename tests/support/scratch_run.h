// The scratch run of the unit tests that drive the gateway's functions as a
// run drives them (the toss, the inbox, MIME mail): a scratch folder and a
// run state whose work buffers are allocated as a run allocates them and
// released at the end. Each group's fixture sets the folders and settings
// it needs on top of it.
#pragma once

#include <memory>
#include <string>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"
#include "tests/support/scratch_folder.h"

namespace tollpost_test {

using tollpost::RunState;
using tollpost::Settings;

class ScratchRun : public ScratchFolder {
public:
    explicit ScratchRun(const std::string& prefix = "tollpost-run")
        : ScratchFolder(prefix), run_(std::make_unique<RunState>()) {
        AllocateWorkBuffers(run_->buffers);
    }
    ~ScratchRun() { ReleaseWorkBuffers(run_->buffers); }

    RunState& run() { return *run_; }
    const RunState& run() const { return *run_; }
    Settings& settings() { return run_->settings; }

private:
    std::unique_ptr<RunState> run_;
};

}  // namespace tollpost_test
