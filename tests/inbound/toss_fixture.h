// Test helpers for the toss: the scratch run (tests/support/scratch_run.h)
// with its work buffers (of the run's own sizes, or smaller ones to make
// long bodies split early), the inbox in its folder and FileA in files/.
#pragma once

#include <cstdlib>
#include <string>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"
#include "tests/support/scratch_run.h"

namespace tollpost::testing {

class TossRun : public tollpost_test::ScratchRun {
public:
    TossRun() : ScratchRun("toss_test") {
        settings().ServerI.Assign(dir());
        settings().FileA.Assign(Sub("files"));
        settings().MyA.Assign("2:250/1");
    }

    // A text buffer of `size` bytes in place of the run's own.
    void UseTextBuffer(std::size_t size) {
        std::free(run().buffers.TextBuffer);
        run().buffers.TextBuffer = static_cast<char*>(std::malloc(size));
        run().buffers.TextBufferSize = size;
    }

    // The text block and the control block as strings (without their zero).
    std::string Text(std::size_t start, std::size_t end) const {
        return std::string(run().buffers.TextBuffer + start, end - start);
    }
    std::string Control() const {
        const WorkBuffers& b = run().buffers;
        return std::string(b.ControlBuffer + b.ControlStart, b.ControlEnd - b.ControlStart);
    }
};

}  // namespace tollpost::testing
