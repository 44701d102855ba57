// A scratch installation for the queue tests: a scratch folder
// (tests/support/scratch_folder.h) with a queue folder in it, transit files written by the test, a run state whose ServerO is
// that queue and whose log goes to a file, and readers for what came out.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gateway/common/settings.h"
#include "tests/support/scratch_folder.h"

namespace tollpost::testing {

class QueueFolder : public tollpost_test::ScratchFolder {
public:
    QueueFolder() : ScratchFolder("queue-test"), top_(path()) {
        std::filesystem::create_directory(top_ + "/queue");
        run_ = std::make_unique<RunState>();
        run_->settings.ServerO.Assign(top_ + "/queue/");
        run_->settings.MyDom.Assign("bbs.example.org");
        run_->settings.Verbosity = 1;
        run_->settings.LogCount = 1;
        run_->LogFile = std::fopen((top_ + "/tollpost.log").c_str(), "w");
    }
    ~QueueFolder() {
        if (run_->LogFile) std::fclose(run_->LogFile);
    }

    RunState& run() { return *run_; }
    std::string top() const { return top_; }
    std::string queue() const { return top_ + "/queue"; }

    // Writes a transit file into the scratch folder; returns its path.
    std::string Transit(const std::string& content, const std::string& name = "TOLLPOST.001") const {
        std::string path = top_ + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(queue() + "/" + name, std::ios::binary) << content;
    }

    std::string Read(const std::string& name) const {
        std::ifstream in(queue() + "/" + name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    int Mode(const std::string& name) const {
        struct stat st {};
        if (::stat((queue() + "/" + name).c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }

    // What the log file holds so far.
    std::string Log() {
        std::fflush(run_->LogFile);
        std::ifstream in(top_ + "/tollpost.log", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Every entry of the queue folder, hidden ones too, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(queue()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string top_;
    std::unique_ptr<RunState> run_;
};

// The last four upper-case hexadecimal digits of a time.
inline std::string TimeDigits(long t) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%lX", t);
    std::string s(hex);
    return s.size() > 4 ? s.substr(s.size() - 4) : s;
}

// The C library's asctime form of the local time, with its line end.
inline std::string AscTimeOf(long t) {
    std::time_t tt = t;
    std::tm tm {};
    ::localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tm);
    return buf;
}

// The time a control file was written at: the number of its "T" line.
inline long ControlTime(const std::string& control) {
    std::size_t at = control.find("\nT");
    return at == std::string::npos ? -1 : std::strtol(control.c_str() + at + 2, nullptr, 10);
}

}  // namespace tollpost::testing
