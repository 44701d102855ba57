// Shared pieces of the message-base fuzz targets: a scratch directory per
// process, file writing, whole-message reads with buffers of exactly the
// reported sizes (and smaller ones), and the checks that a change leaves
// the other messages of an area as they read before.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "msgapi/msgapi.h"

// The sanitizers' own report stream, which stays open when libFuzzer closes
// standard error (-close_fd_mask).
extern "C" void __sanitizer_report_error_summary(const char* error_summary);

namespace fuzz {

// Stops the run with a message libFuzzer records as a crash.
[[noreturn]] inline void FailText(const std::string& what) {
    std::string line = "FUZZ CHECK FAILED: " + what;
    std::fprintf(stderr, "%s\n", line.c_str());
    __sanitizer_report_error_summary(line.c_str());
    std::abort();
}
[[noreturn]] inline void Fail(const char* what, std::uint32_t number) {
    FailText(std::string(what) + " (message " + std::to_string(number) + ")");
}

// The little-endian 32-bit number at `at` of the bytes (0 past their end).
inline std::uint32_t Le32(const std::string& b, std::uint64_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8) |
           (static_cast<std::uint8_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24);
}

// A file's bytes (none when it cannot be read).
inline std::string Slurp(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, got);
        std::fclose(f);
    }
    return bytes;
}

// One scratch directory for the whole process, removed when it exits.
inline const std::string& ScratchDir() {
    static const std::string* dir = [] {
        // On a memory file system when there is one: the library flushes
        // what it wrote when an area closes, and that is slow on a disk.
        struct stat st {};
        std::string pattern = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)
                                  ? "/dev/shm/msgapi-fuzz-XXXXXX"
                                  : "/tmp/msgapi-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        auto* path = new std::string(made);  // kept for the exit handler
        std::atexit([] {
            std::string command = "rm -rf '" + ScratchDir() + "'";
            if (std::system(command.c_str()) != 0) return;
        });
        return path;
    }();
    return *dir;
}

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Removes every file of a directory (not the directory itself).
inline void EmptyDir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ::unlink((dir + "/" + e->d_name).c_str());
    }
    ::closedir(d);
}

inline void StartLibrary() {
    static bool started = [] {
        msgapi::StartupInfo info;
        info.default_zone = 2;
        msgapi::OpenApi(info);
        return true;
    }();
    if (!started) std::abort();
}

// What one message reads as.
struct Snapshot {
    unsigned char header[msgapi::kHeaderSize] = {};
    std::string text;
    std::string control;

    bool operator==(const Snapshot& o) const {
        return std::memcmp(header, o.header, sizeof header) == 0 && text == o.text &&
               control == o.control;
    }
};

// Reads a message the way the gateway does: lengths, then header, text and
// control into heap buffers of exactly those sizes (so a byte written past
// them is caught), then again into smaller buffers and from an offset.
inline std::optional<Snapshot> ReadAll(msgapi::Area* area, std::uint32_t number) {
    msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, number);
    if (m == nullptr) return std::nullopt;
    std::uint32_t tl = msgapi::TextLength(m);
    std::uint32_t cl = msgapi::ControlLength(m);
    if (tl == msgapi::kFailed || cl == msgapi::kFailed) Fail("lengths of an open message", number);
    // A message is never larger than its file; the inputs are small.
    if (tl > (64u << 20) || cl > (64u << 20)) Fail("absurd lengths", number);
    std::unique_ptr<char[]> text(new char[tl ? tl : 1]);
    std::unique_ptr<char[]> control(new char[cl ? cl : 1]);
    msgapi::Header header;
    std::uint32_t got = msgapi::ReadMessage(m, &header, 0, tl, tl ? text.get() : nullptr, cl,
                                            cl ? control.get() : nullptr);
    std::optional<Snapshot> snap;
    if (got != msgapi::kFailed) {
        if (got > tl) Fail("read more text than asked", number);
        snap.emplace();
        msgapi::EncodeHeader(header, snap->header);
        snap->text.assign(text.get(), got);
        snap->control.assign(control.get(), cl);

        // Smaller buffers, and a read from the middle of the text.
        std::uint32_t half_t = tl / 2, half_c = cl / 2;
        std::unique_ptr<char[]> small_t(new char[half_t ? half_t : 1]);
        std::unique_ptr<char[]> small_c(new char[half_c ? half_c : 1]);
        std::uint32_t g2 = msgapi::ReadMessage(m, nullptr, 0, half_t, half_t ? small_t.get() : nullptr,
                                               half_c, half_c ? small_c.get() : nullptr);
        if (g2 != msgapi::kFailed) {
            if (g2 > half_t) Fail("small read returned too much", number);
            if (std::memcmp(small_t.get(), text.get(), g2) != 0) Fail("small read differs", number);
            if (std::memcmp(small_c.get(), control.get(), half_c) != 0) Fail("small control differs", number);
        }
        std::uint32_t g3 = msgapi::ReadMessage(m, nullptr, half_t, tl, text.get(), 0, nullptr);
        if (g3 != msgapi::kFailed && g3 > tl - half_t) Fail("offset read returned too much", number);
        std::uint32_t g4 = msgapi::ReadMessage(m, nullptr, tl + 5, 10, small_t.get(), 0, nullptr);
        if (g4 != msgapi::kFailed && g4 != 0) Fail("read past the text returned bytes", number);
    }
    msgapi::CloseMessage(m);
    return snap;
}

using Snapshots = std::map<std::uint32_t, Snapshot>;

// Reads every message 1..highest, with a step back (kMsgPrevious) after
// each one that opens.
inline Snapshots ReadArea(msgapi::Area* area, std::uint32_t highest) {
    Snapshots all;
    for (std::uint32_t n = 1; n <= highest; ++n) {
        std::optional<Snapshot> s = ReadAll(area, n);
        if (s) {
            all[n] = *s;
            msgapi::Message* prev = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgPrevious);
            if (prev) {
                msgapi::TextLength(prev);
                msgapi::ControlLength(prev);
                msgapi::Header h;
                msgapi::ReadMessage(prev, &h, 0, 0, nullptr, 0, nullptr);
                msgapi::CloseMessage(prev);
            }
        }
    }
    return all;
}

// Every message of before that is not skipped still reads the same under
// its number after the change (map: old number -> new number, 0 = gone).
template <typename Renumber>
void ExpectUnharmed(msgapi::Area* area, const Snapshots& before, Renumber renumber, const char* what) {
    for (const auto& [n, snap] : before) {
        std::uint32_t now = renumber(n);
        if (now == 0) continue;
        std::optional<Snapshot> s = ReadAll(area, now);
        if (!s) {
            std::fprintf(stderr, "after %s: message %u (was %u) no longer reads\n", what, now, n);
            Fail("a readable message was harmed", n);
        }
        if (!(*s == snap)) {
            std::fprintf(stderr, "after %s: message %u (was %u) reads differently\n", what, now, n);
            Fail("a readable message was changed", n);
        }
    }
}

}  // namespace fuzz
