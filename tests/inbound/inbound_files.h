// Test helpers for the inbound side: a run with its work buffers, an inbox
// folder in a scratch place, and writers for the files put into it.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"

namespace tollpost::testing {

// A run whose inbox is a fresh scratch folder; the work buffers are
// allocated as a run allocates them and released at the end.
class InboxRun {
public:
    InboxRun() : run_(std::make_unique<RunState>()) {
        char name[] = "/tmp/inbound_test.XXXXXX";
        if (::mkdtemp(name)) dir_ = std::string(name) + "/";
        AllocateWorkBuffers(run_->buffers);
        run_->settings.ServerI.Assign(dir_);
        run_->settings.KeepA = HeaderLines::Keep;
    }
    ~InboxRun() {
        ReleaseWorkBuffers(run_->buffers);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    InboxRun(const InboxRun&) = delete;
    InboxRun& operator=(const InboxRun&) = delete;

    RunState& run() { return *run_; }
    Settings& settings() { return run_->settings; }
    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + name; }

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ + name, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(dir_ + name); }
    std::string Read(const std::string& name) const {
        std::ifstream in(dir_ + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // An AcceptList entry: a domain pattern and its area.
    void Accept(const std::string& pattern, const std::string& path) {
        AreaSpec area;
        area.name.Assign(pattern);
        area.path.Assign(path);
        area.kind = kAreaKindMsg;
        AppendArea(run_->buffers.AcceptList, area);
    }

    // The names in a pool, blanked ones included as "".
    static std::vector<std::string> Names(const NamePool& pool) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < pool.count; ++i) out.emplace_back(pool.data + pool.starts[i]);
        return out;
    }

private:
    std::unique_ptr<RunState> run_;
    std::string dir_;
};

}  // namespace tollpost::testing
