// Appends N messages of about 2 KB to a Squish or JAM area in one open
// (under the area lock, the way the toss writes), reads them all back the
// way the outbound scan does, and sets the time beside `cat` copying a file
// of the same size as the area's files (to /dev/null, to a file, and to a
// file flushed to disk as the library flushes the area: its frames, or
// texts and headers, when the lock is released, before the index and base
// header that point at them, and every file when it is closed).
//
//   msgapi_bench [count] [scratch directory] [squish|jam]
//
// Prints one line of figures, the kind last; the count defaults to 10000,
// the kind to squish.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    std::string root = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string kind_name = argc > 3 ? argv[3] : "squish";
    const std::uint16_t kind = kind_name == "jam" ? msgapi::kKindJam : msgapi::kKindSquish;
    std::string pattern = root + "/msgapi-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (count <= 0 || (kind_name != "jam" && kind_name != "squish") || mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "usage: msgapi_bench [count] [scratch directory] [squish|jam]\n");
        return 2;
    }
    const std::string dir = name.data();
    const std::string base = dir + "/email";

    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);

    std::string text;
    while (text.size() < 2000) text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(text.size()) + "\r";
    text += '\0';
    const std::string control = std::string("\x01PID: Tollpost Vers 1.11d \x01MSGID: 2:250/42 5f3a1b2c") + '\0';
    msgapi::Header header;
    std::strcpy(header.from, "Bench Writer");
    std::strcpy(header.to, "All");
    header.attr = msgapi::kAttrPrivate | msgapi::kAttrSent | msgapi::kAttrScanned;
    const auto tl = static_cast<std::uint32_t>(text.size());
    const auto cl = static_cast<std::uint32_t>(control.size());

    // Append.
    auto start = Clock::now();
    msgapi::Area* area = msgapi::OpenArea(base, msgapi::kAreaCreate, kind);
    if (area == nullptr || msgapi::LockArea(area) != 0) return 1;
    for (long i = 0; i < count; ++i) {
        std::snprintf(header.subject, sizeof header.subject, "message %ld", i);
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
        if (m == nullptr || msgapi::WriteMessage(m, false, &header, text.data(), tl, tl + cl + 2, cl,
                                                 control.data()) != 0)
            return 1;
        msgapi::CloseMessage(m);
    }
    // Releasing the lock writes the frames held back, flushes them, then
    // writes the index and the base header; closing flushes both files.
    auto before_unlock = Clock::now();
    if (msgapi::UnlockArea(area) != 0) return 1;
    if (msgapi::CloseArea(area) != 0) return 1;
    const double sync_time = Seconds(before_unlock);
    const double write_time = Seconds(start);

    // Read back.
    start = Clock::now();
    area = msgapi::OpenArea(base, msgapi::kAreaNormal, kind);
    if (area == nullptr) return 1;
    const std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest != static_cast<std::uint32_t>(count)) return 1;
    std::vector<char> tbuf(65536), cbuf(4096);
    unsigned long long bytes_read = 0;
    for (std::uint32_t n = 1; n <= highest; ++n) {
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, n);
        if (m == nullptr) return 1;
        std::uint32_t t = std::min<std::uint32_t>(msgapi::TextLength(m), 65536);
        std::uint32_t c = std::min<std::uint32_t>(msgapi::ControlLength(m), 4096);
        std::uint32_t got = msgapi::ReadMessage(m, &header, 0, t, tbuf.data(), c, cbuf.data());
        // The text without its zero byte: JAM keeps none, Squish keeps it
        // and the room after it.
        if (got != t || got + 1 < tl || std::memcmp(tbuf.data(), text.data(), tl - 1) != 0) return 1;
        bytes_read += got + c + msgapi::kHeaderSize;
        msgapi::CloseMessage(m);
    }
    msgapi::CloseArea(area);
    const double read_time = Seconds(start);
    msgapi::CloseApi();

    // cat over a file of the same size: to /dev/null and to a new file.
    std::uintmax_t size = 0;
    for (const char* extension : {".sqd", ".sqi", ".jhr", ".jdt", ".jdx"})
        if (std::filesystem::exists(base + extension)) size += std::filesystem::file_size(base + extension);
    {
        std::ofstream out(dir + "/plain", std::ios::binary);
        std::vector<char> block(1 << 20, 'x');
        for (std::uintmax_t left = size; left > 0;) {
            auto n = std::min<std::uintmax_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
    }
    TimeCommand("cat " + dir + "/plain > /dev/null");  // warm the cache
    const double cat_null = TimeCommand("cat " + dir + "/plain > /dev/null");
    const double cat_copy = TimeCommand("cat " + dir + "/plain > " + dir + "/copy");
    // The library flushes the area to disk when it is closed; so does this copy.
    const double cat_sync = TimeCommand("cat " + dir + "/plain > " + dir + "/copy2 && sync " + dir + "/copy2");

    const double total = write_time + read_time;
    std::printf(
        "messages %ld  bytes %ju  append %.4fs (unlock and close with their fsyncs %.4fs)  read %.4fs  "
        "append+read %.4fs | cat>file %.4fs ratio %.1fx | cat>/dev/null %.4fs ratio %.1fx | "
        "cat>file+sync %.4fs ratio %.1fx | without unlock and close %.4fs: %.1fx cat>file | area %s\n",
        count, static_cast<std::uintmax_t>(size), write_time, sync_time, read_time, total, cat_copy,
        total / cat_copy, cat_null, total / cat_null, cat_sync, total / cat_sync, total - sync_time,
        (total - sync_time) / cat_copy, kind_name.c_str());
    (void)bytes_read;
    std::filesystem::remove_all(dir);
    return 0;
}
