// Lists a *.MSG area of N message files (10,000 by default) plus 100 files
// at numbers far above the rest, the way `msgbase list` walks an area: from
// message to next message, reading each header. Sets the time beside `cat`
// reading the same files to /dev/null, and, when the msgbase program is
// named, beside `msgbase list` itself.
//
//   msg_list_bench [count] [scratch directory] [msgbase program]
//
// Prints one line of figures: the best of three runs of each.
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
constexpr int kStray = 100;
constexpr int kRuns = 3;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

// One message file of about 1.5 KB: a 190-byte header, control lines and
// CR-ended text, a zero.
void WriteMessageFile(const std::string& path, unsigned long n) {
    std::string file(190, '\0');
    std::snprintf(&file[0], 36, "Sender %lu", n);
    std::snprintf(&file[36], 36, "All");
    std::snprintf(&file[72], 72, "Message number %lu", n);
    std::memcpy(&file[144], "01 Jan 24  12:00:00", 19);
    file += "\x01INTL 2:250/0 2:250/42\r\x01MSGID: 2:250/42 " + std::to_string(n) + "\r";
    while (file.size() < 1500) file += "The quick brown fox jumps over the lazy dog.\r";
    file += '\0';
    std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}

// The walk of `msgbase list`: next message after next message, header only.
bool ListArea(const std::string& dir, unsigned long* listed) {
    msgapi::Area* area = msgapi::OpenArea(dir, msgapi::kAreaNormal, msgapi::kKindMsg);
    if (area == nullptr) return false;
    *listed = 0;
    unsigned long checksum = 0;
    while (msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgRead, msgapi::kMsgNext)) {
        msgapi::Header header;
        if (msgapi::ReadMessage(m, &header, 0, 0, nullptr, 0, nullptr) == msgapi::kFailed) return false;
        checksum += static_cast<unsigned char>(header.subject[15]);
        msgapi::CloseMessage(m);
        ++*listed;
    }
    if (checksum == 0) std::fprintf(stderr, "no subjects read\n");
    return msgapi::CloseArea(area) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 10000;
    std::string root = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    const std::string msgbase = argc > 3 ? argv[3] : "";
    std::string pattern = root + "/msg-list-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (count <= 0 || mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "usage: msg_list_bench [count] [scratch directory] [msgbase program]\n");
        return 2;
    }
    const std::string dir = name.data();
    const std::string area = dir + "/netmail";
    std::filesystem::create_directory(area);

    std::uintmax_t bytes = 0;
    for (long n = 1; n <= count; ++n) WriteMessageFile(area + "/" + std::to_string(n) + ".msg", n);
    // Stray numbers far above the rest, as another tool may leave them.
    for (long i = 0; i < kStray; ++i) {
        unsigned long n = 1000000ul + static_cast<unsigned long>(i) * 9973ul;
        WriteMessageFile(area + "/" + std::to_string(n) + ".msg", n);
    }
    for (const auto& entry : std::filesystem::directory_iterator(area)) bytes += entry.file_size();

    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);

    // The names go to cat through xargs, so that an area of any size fits
    // the argument limit of one program.
    const std::string cat = "cd '" + area + "' && printf '%s\\0' *.msg | xargs -0 cat -- > /dev/null";
    TimeCommand(cat);  // warm the cache
    double cat_time = 1e9, list_time = 1e9, tool_time = 1e9;
    unsigned long listed = 0;
    for (int run = 0; run < kRuns; ++run) {
        cat_time = std::min(cat_time, TimeCommand(cat));
        auto start = Clock::now();
        if (!ListArea(area, &listed)) return 1;
        list_time = std::min(list_time, Seconds(start));
        if (!msgbase.empty())
            tool_time = std::min(tool_time, TimeCommand("'" + msgbase + "' list '" + area + "' > /dev/null"));
    }
    msgapi::CloseApi();
    if (listed != static_cast<unsigned long>(count + kStray)) {
        std::fprintf(stderr, "listed %lu messages of %ld\n", listed, count + kStray);
        return 1;
    }

    std::printf("*.MSG area: files %ld + %d stray  bytes %ju | list %.4fs | cat>/dev/null %.4fs | "
                "list/cat %.2fx",
                count, kStray, bytes, list_time, cat_time, list_time / cat_time);
    if (!msgbase.empty())
        std::printf(" | msgbase list %.4fs  msgbase list/cat %.2fx", tool_time, tool_time / cat_time);
    std::printf("\n");
    std::filesystem::remove_all(dir);
    return 0;
}
