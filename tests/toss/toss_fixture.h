// Test helpers for the toss: a run with its work buffers (of the run's own
// sizes, or smaller ones to make long bodies split early) and a scratch
// folder for inbox files and attachments.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"

namespace tollpost::testing {

class TossRun {
public:
    TossRun() : run_(std::make_unique<RunState>()) {
        char name[] = "/tmp/toss_test.XXXXXX";
        if (::mkdtemp(name)) dir_ = std::string(name) + "/";
        AllocateWorkBuffers(run_->buffers);
        run_->settings.ServerI.Assign(dir_);
        run_->settings.FileA.Assign(dir_ + "files/");
        run_->settings.MyA.Assign("2:250/1");
        std::filesystem::create_directory(dir_ + "files");
    }
    ~TossRun() {
        ReleaseWorkBuffers(run_->buffers);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TossRun(const TossRun&) = delete;
    TossRun& operator=(const TossRun&) = delete;

    // A text buffer of `size` bytes in place of the run's own.
    void UseTextBuffer(std::size_t size) {
        std::free(run_->buffers.TextBuffer);
        run_->buffers.TextBuffer = static_cast<char*>(std::malloc(size));
        run_->buffers.TextBufferSize = size;
    }

    RunState& run() { return *run_; }
    Settings& settings() { return run_->settings; }
    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + name; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ + name, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& name) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(dir_ + name, ignored));
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The text block and the control block as strings (without their zero).
    std::string Text(std::size_t start, std::size_t end) const {
        return std::string(run_->buffers.TextBuffer + start, end - start);
    }
    std::string Control() const {
        const WorkBuffers& b = run_->buffers;
        return std::string(b.ControlBuffer + b.ControlStart, b.ControlEnd - b.ControlStart);
    }

private:
    std::unique_ptr<RunState> run_;
    std::string dir_;
};

}  // namespace tollpost::testing
