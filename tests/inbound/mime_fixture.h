// Test helpers for MIME mail: a run with a scratch inbox, TempDir and FileA,
// and readers of what the decoder left there.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "gateway/common/settings.h"
#include "gateway/common/work_buffers.h"

namespace tollpost::testing {

class MimeRun {
public:
    explicit MimeRun(const char* charset = "CP437") : run_(std::make_unique<RunState>()) {
        char name[] = "/tmp/mime_test.XXXXXX";
        if (::mkdtemp(name)) dir_ = std::string(name) + "/";
        for (const char* sub : {"in", "tmp", "files"}) std::filesystem::create_directory(dir_ + sub);
        AllocateWorkBuffers(run_->buffers);
        Settings& s = run_->settings;
        s.ServerI.Assign(dir_ + "in/");
        s.TempDir.Assign(dir_ + "tmp/");
        s.FileA.Assign(dir_ + "files/");
        s.Charset.Assign(charset);
        s.Mime = true;
    }
    ~MimeRun() {
        ReleaseWorkBuffers(run_->buffers);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    MimeRun(const MimeRun&) = delete;
    MimeRun& operator=(const MimeRun&) = delete;

    RunState& run() { return *run_; }
    Settings& settings() { return run_->settings; }
    const std::string& dir() const { return dir_; }

    // Writes a mail into the inbox; its path.
    std::string Mail(const std::string& bytes, const std::string& name = "mail.txt") const {
        std::string path = dir_ + "in/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string File(const std::string& name) const { return Read(dir_ + "files/" + name); }
    // The names in a folder of the scratch place (hidden ones too).
    std::set<std::string> Names(const std::string& sub) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_ + sub))
            names.insert(e.path().filename().string());
        return names;
    }

private:
    std::unique_ptr<RunState> run_;
    std::string dir_;
};

}  // namespace tollpost::testing
