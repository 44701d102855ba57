// The outbound scan, timed on the built tollpost program with a sendmail
// that discards its input.
//
//   outbound_bench scan COUNT TEXT_BYTES TOLLPOST [SCRATCH] [squish|jam]
//     A Squish (or JAM) area of COUNT messages with texts of TEXT_BYTES, all
//     marked sent but the 10 newest. Times `tollpost -po` (the outbound
//     report) and `tollpost -out` (the scan, which sends the 10) beside
//     `cat AREA.sqd > /dev/null` (a JAM area's texts: `cat AREA.jdt`), the
//     file from the page cache. The installation has run once before (a
//     toss of an empty inbox and a scan of an empty area), as for every run
//     but the first.
//   outbound_bench send COUNT TEXT_BYTES TOLLPOST [SCRATCH]
//     COUNT unsent messages of TEXT_BYTES scanned out with `tollpost -out`,
//     beside the bare hand-over: this program starting the same discarding
//     sendmail COUNT times and writing it the same bytes (recorded from an
//     earlier run of the scan), one program at a time.
//
// Each prints one line of figures from one run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "platform/child.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double TimeCommand(const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return Seconds(start);
}

void Spit(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The installation: Tollpost.Cfg, the user list, TMP, and two sendmails.
void Install(const fs::path& dir, bool jam) {
    fs::create_directories(dir / "bbs");
    fs::create_directories(dir / "inbox");  // ServerI must name a folder for any run
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "discard");
    fs::create_directories(dir / "record");
    fs::create_directories(dir / "mails");
    Spit(dir / "Tollpost.Cfg", "ServerI = " + (dir / "inbox").string() + "\nScan bbs.example.org " +
                                   (dir / "email").string() + (jam ? " !" : " $") +
                                   "\nUserF = " + (dir / "bbs").string() +
                                   "\nMyDom = bbs.example.org\nMyOrg = Example BBS\n");
    Spit(dir / "bbs" / "userfile", "Harald Sysop, harald\n");
    Spit(dir / "discard" / "sendmail", "#!/bin/sh\nexec /bin/cat >/dev/null\n");
    // Keeps each mail as mails/N, counting in mails/count (ETC names dir).
    Spit(dir / "record" / "sendmail",
         "#!/bin/sh\nPATH=/usr/bin:/bin\nn=$(cat \"$ETC/mails/count\" 2>/dev/null || echo 0)\n"
         "n=$((n + 1))\necho $n > \"$ETC/mails/count\"\ncat > \"$ETC/mails/$n\"\n");
    fs::permissions(dir / "discard" / "sendmail", fs::perms::owner_all);
    fs::permissions(dir / "record" / "sendmail", fs::perms::owner_all);
}

// A Squish or JAM area of `count` messages whose texts have `text_bytes`
// bytes; all but the `unsent` newest are marked sent.
bool BuildArea(const fs::path& dir, long count, long text_bytes, long unsent, std::uint16_t kind = msgapi::kKindSquish) {
    std::string text;
    for (int line = 0; static_cast<long>(text.size()) < text_bytes - 1; ++line)
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(line) + "\r";
    text.resize(static_cast<std::size_t>(text_bytes - 1));
    text += '\0';
    const std::string control = std::string("\x01MSGID: 2:250/42 5f3a1b2c") + '\0';
    const auto tl = static_cast<std::uint32_t>(text.size());
    const auto cl = static_cast<std::uint32_t>(control.size());

    msgapi::StartupInfo info;
    info.default_zone = 2;
    msgapi::OpenApi(info);
    msgapi::Area* area = msgapi::OpenArea((dir / "email").string(), msgapi::kAreaCreate, kind);
    if (area == nullptr || msgapi::LockArea(area) != 0) return false;
    msgapi::Header header;
    std::strcpy(header.from, "Harald Sysop");
    std::strcpy(header.to, "anna@example.org");
    for (long i = 0; i < count; ++i) {
        header.attr = msgapi::kAttrPrivate | msgapi::kAttrLocal | (i < count - unsent ? msgapi::kAttrSent : 0);
        std::snprintf(header.subject, sizeof header.subject, "message %ld", i);
        msgapi::Message* m = msgapi::OpenMessage(area, msgapi::kMsgCreate, 0);
        if (m == nullptr ||
            msgapi::WriteMessage(m, false, &header, text.data(), tl, tl + cl + 2, cl, control.data()) != 0)
            return false;
        msgapi::CloseMessage(m);
    }
    bool ok = msgapi::UnlockArea(area) == 0 && msgapi::CloseArea(area) == 0;
    msgapi::CloseApi();
    return ok;
}

std::string Tollpost(const fs::path& dir, const std::string& tollpost, const char* sendmail,
                     const char* args) {
    return "cd " + dir.string() + " && TOLLPOST=" + dir.string() + "/ TMP=" + (dir / "tmp").string() +
           "/ ETC=" + dir.string() + " PATH=" + (dir / sendmail).string() + ":/usr/bin:/bin " + tollpost +
           " " + args + " >/dev/null";
}

// The installation has run once before, as every run but the first finds
// it: a toss of an empty inbox (which keeps the state database) and a scan
// with nothing to send.
void RunOnceBefore(const fs::path& dir, const std::string& tollpost) {
    fs::create_directories(dir / "inbox");
    TimeCommand(Tollpost(dir, tollpost, "discard", "-in"));
    TimeCommand(Tollpost(dir, tollpost, "discard", "-out"));
}

int Scan(const fs::path& dir, long count, long text_bytes, const std::string& tollpost, bool jam) {
    const long unsent = 10;
    const std::uint16_t kind = jam ? msgapi::kKindJam : msgapi::kKindSquish;
    if (!BuildArea(dir, 0, text_bytes, 0, kind)) return 1;
    RunOnceBefore(dir, tollpost);
    for (const char* tail : {".sqd", ".sqi", ".sql", ".jdt", ".jhr", ".jdx", ".jlr"})
        fs::remove(dir / (std::string("email") + tail));
    if (!fs::exists(dir / "Tollpost.Db")) std::fprintf(stderr, "the run before made no Tollpost.Db\n");
    if (!BuildArea(dir, count, text_bytes, unsent, kind)) return 1;
    const std::string sqd = (dir / (jam ? "email.jdt" : "email.sqd")).string();
    TimeCommand("cat " + sqd + " > /dev/null");  // warm the cache
    const double cat = TimeCommand("cat " + sqd + " > /dev/null");
    const double report = TimeCommand(Tollpost(dir, tollpost, "discard", "-po"));
    const double scan = TimeCommand(Tollpost(dir, tollpost, "discard", "-out"));
    std::printf("scan: messages %ld text %ld bytes unsent %ld %s %ju bytes | cat>/dev/null %.4fs | "
                "CountOutbound %.4fs ratio %.2fx | ScanOut %.4fs ratio %.2fx | area %s\n",
                count, text_bytes, unsent, jam ? "jdt" : "sqd", static_cast<std::uintmax_t>(fs::file_size(sqd)),
                cat, report, report / cat, scan, scan / cat, jam ? "jam" : "squish");
    return 0;
}

// Starts the discarding sendmail once per mail and writes it the mail.
double BareHandOver(const fs::path& dir, const std::vector<std::string>& mails) {
    const std::string program = (dir / "discard" / "sendmail").string();
    const std::vector<std::string> env = {"ETC=" + dir.string()};
    platform::IgnoreBrokenPipes();
    auto start = Clock::now();
    for (const std::string& mail : mails) {
        platform::ChildProcess child;
        if (platform::StartWithInputPipe(program, {"sendmail", "-t", "-i", "-f", "harald@bbs.example.org"},
                                         env, &child) != 0)
            return -1;
        platform::WriteFully(child.input, mail.data(), mail.size());
        platform::Descriptor(child.input).Reset();
        int status = 0;
        platform::WaitForChild(child.pid, &status);
    }
    return Seconds(start);
}

int Send(const fs::path& dir, long count, long text_bytes, const std::string& tollpost) {
    // The bytes of every copy, as a recording sendmail got them.
    if (!BuildArea(dir, count, text_bytes, count)) return 1;
    TimeCommand(Tollpost(dir, tollpost, "record", "-out"));
    std::vector<std::string> mails;
    for (long n = 1; n <= count; ++n) mails.push_back(Slurp(dir / "mails" / std::to_string(n)));
    std::size_t bytes = 0;
    for (const std::string& m : mails) bytes += m.size();
    if (mails.empty() || mails.back().empty()) return 1;

    if (!BuildArea(dir, count, text_bytes, count)) return 1;
    const double scan = TimeCommand(Tollpost(dir, tollpost, "discard", "-out"));
    const double bare = BareHandOver(dir, mails);
    std::printf("send: messages %ld text %ld bytes mail %zu bytes | ScanOut %.4fs | bare hand-over %.4fs | "
                "ratio %.2fx\n",
                count, text_bytes, bytes, scan, bare, scan / bare);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: outbound_bench scan|send COUNT TEXT_BYTES TOLLPOST [SCRATCH] [squish|jam]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long count = std::atol(argv[2]);
    const long text_bytes = std::atol(argv[3]);
    const std::string tollpost = fs::absolute(argv[4]).string();
    std::string root = argc > 5 ? argv[5] : fs::temp_directory_path().string();
    std::string pattern = root + "/outbound-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const std::string kind = argc > 6 ? argv[6] : "squish";
    if (count <= 0 || text_bytes < 2 || (kind != "squish" && kind != "jam") || (kind == "jam" && mode != "scan") ||
        mkdtemp(name.data()) == nullptr)
        return 2;
    const fs::path dir = name.data();
    Install(dir, kind == "jam");
    int rc = mode == "scan" ? Scan(dir, count, text_bytes, tollpost, kind == "jam")
             : mode == "send" ? Send(dir, count, text_bytes, tollpost)
                              : 2;
    if (!std::getenv("OUTBOUND_BENCH_KEEP")) fs::remove_all(dir);
    return rc;
}
