// Queues N copies (1,000 by default) of a 4 KB transit file with SendQ into
// an empty queue folder, and sets the time beside a small program that
// writes the same three files per copy (the bytes of a sample entry) in the
// same order with plain system calls: the three created exclusively, the
// transcript and data files written and flushed, the control file written
// and flushed under a tf name and linked to its qf name, the folder
// flushed, the tf and xf names removed. The two take turns
// in blocks of 100 copies and each time is the sum over its own blocks.
//
//   queue_bench [copies] [scratch directory]
//
// Prints one line: the copies, both times, their ratio from this one run,
// and the copies SendQ could not queue (it has 676 identifiers a second).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "gateway/delivery/send_queue.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr long kBlock = 100;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A transit file of 4096 bytes: envelope, the header a scan writes, and
// body lines of 64 bytes.
std::string TransitText() {
    std::string text =
        "From joe.sysop@bbs.example.org friend@elsewhere.net \n"
        "From: joe.sysop@bbs.example.org\n"
        "Full-Name: Joe Sysop\n"
        "Organization: Test BBS\n"
        "Subject: A copy of four kilobytes\n"
        "X-Mailer: Tollpost 1.11d\n"
        "To: friend@elsewhere.net\n"
        "\n";
    std::string line = "The quick brown fox jumps over the lazy dog, and back again....\n";
    while (text.size() + line.size() <= 4096 - 20) text += line;
    text += "--- Tollpost 1.11d\n";
    while (text.size() < 4096) text.insert(text.size() - 19, "x");
    return text;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int CreateNew(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

bool WriteFlushClose(int fd, const std::string& bytes) {
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
              ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// The plain program: the same three files per copy, in the same order as
// SendQ (all three created, then the transcript, data and control files
// written and flushed), linked, the folder flushed, the extra names gone.
bool PlainCopy(const std::string& dir, long n, const std::string& control, const std::string& data) {
    std::string id = "AA" + std::to_string(n);
    std::string tf = dir + "/tf" + id, qf = dir + "/qf" + id, xf = dir + "/xf" + id;
    int tfd = CreateNew(tf), dfd = CreateNew(dir + "/df" + id), xfd = CreateNew(xf);
    if (tfd < 0 || dfd < 0 || xfd < 0) return false;
    if (!WriteFlushClose(xfd, ".") || !WriteFlushClose(dfd, data) || !WriteFlushClose(tfd, control))
        return false;
    if (::link(tf.c_str(), qf.c_str()) != 0) return false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) return false;
    ::close(fd);
    return ::unlink(tf.c_str()) == 0 && ::unlink(xf.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    long copies = argc > 1 ? std::atol(argv[1]) : 1000;
    std::string scratch = argc > 2 ? argv[2] : "/tmp";
    std::string top = scratch + "/queue-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(top + "/queue");
    std::filesystem::create_directories(top + "/plain");

    std::string transit = top + "/TOLLPOST.001";
    std::ofstream(transit, std::ios::binary) << TransitText();

    auto run = std::make_unique<tollpost::RunState>();
    run->settings.ServerO.Assign(top + "/queue/");
    run->settings.MyDom.Assign("bbs.example.org");
    run->settings.Verbosity = 0;

    // One copy queued ahead, in a folder of its own, gives the plain
    // program the bytes of the three files.
    std::filesystem::create_directories(top + "/sample");
    run->settings.ServerO.Assign(top + "/sample/");
    if (!tollpost::SendQ(*run, transit.c_str())) {
        std::fprintf(stderr, "SendQ could not queue the sample copy\n");
        return 1;
    }
    std::string control, data;
    for (const auto& entry : std::filesystem::directory_iterator(top + "/sample")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("qf", 0) == 0) {
            control = ReadAll(entry.path());
            data = ReadAll(top + "/sample/df" + name.substr(2));
        }
    }
    run->settings.ServerO.Assign(top + "/queue/");

    // The two take turns in blocks of copies, so that both meet the disk as
    // it is at that time, and neither pays much for the other's last writes.
    long failed = 0;
    double queue_time = 0, plain_time = 0;
    for (long done = 0; done < copies; done += kBlock) {
        long block = copies - done < kBlock ? copies - done : kBlock;
        auto start = Clock::now();
        for (long i = 0; i < block; ++i)
            if (!tollpost::SendQ(*run, transit.c_str())) ++failed;
        queue_time += Seconds(start);
        start = Clock::now();
        for (long i = done; i < done + block; ++i) {
            if (!PlainCopy(top + "/plain", i, control, data)) {
                std::fprintf(stderr, "the plain program failed at copy %ld\n", i);
                return 1;
            }
        }
        plain_time += Seconds(start);
    }

    std::filesystem::remove_all(top);
    std::printf("copies %ld SendQ %.3fs plain write+flush+link %.3fs ratio %.2fx not queued %ld\n",
                copies, queue_time, plain_time, queue_time / plain_time, failed);
    return failed == 0 ? 0 : 2;
}
