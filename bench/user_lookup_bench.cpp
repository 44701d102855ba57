// The user lookup of a toss: LookupBbsName for 255 mails of 10 recipients
// each (2,550 keys by default) through one run's UserDirectory, over a text
// user list and a BBS user file of N users each (50,000 by default),
// configured in that order (UserF before Max2UserBBS, no index). The keys
// are mixed as mail brings them: a third full names of the user list, a
// third full names found only in the BBS user file (the list is asked
// first and misses), a sixth aliases of the list, a sixth nobody at all
// (both sources miss).
//
// The lookups are timed as the toss makes them, the keys handed to the
// directory first (ExpectUserLookups: each source read once for them), and
// also one by one without them (each source read whole and tabled).
//
// The baseline is what `cat` does with the two files: open each, read it
// to its end in 128 KB blocks, close it; timed in this process, so no
// program start is counted on either side. Each figure is the best of
// three runs, each run with a fresh directory (the sources read anew).
//
//   user_lookup_bench [users] [recipients] [scratch directory]
//
// Prints one line of figures.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"
#include "gateway/users/user_lookup.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 3;
constexpr std::size_t kRecordLength = 180;  // the length byte 0 says 180

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Number(long n) {
    char text[16];
    std::snprintf(text, sizeof text, "%07ld", n);
    return text;
}
std::string ListName(long n) { return "List User" + Number(n); }
std::string ListAlias(long n) { return "luser" + Number(n); }
std::string BoardName(long n) { return "Board Member" + Number(n); }
std::string BoardAlias(long n) { return "board" + Number(n); }

void WriteSources(const std::string& dir, long users) {
    std::ofstream list(dir + "/userfile", std::ios::binary);
    for (long n = 0; n < users; ++n) list << ListName(n) << ", " << ListAlias(n) << "\n";
    std::ofstream bbs(dir + "/User.BBS", std::ios::binary);
    std::string record(kRecordLength, '\0');
    for (long n = 0; n < users; ++n) {
        std::fill(record.begin(), record.end(), '\0');
        std::string name = BoardName(n), alias = BoardAlias(n);
        record.replace(0, name.size(), name);
        record.replace(72, alias.size(), alias);
        bbs.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
}

// The keys with the answer each should get (nothing for nobody).
struct Key {
    std::string text;
    std::optional<std::string> want;
};

std::vector<Key> MakeKeys(long users, long recipients) {
    std::vector<Key> keys;
    unsigned long spread = 2654435761u;  // the users hit are spread over the files
    for (long i = 0; i < recipients; ++i) {
        long n = static_cast<long>((static_cast<unsigned long>(i) * spread) % static_cast<unsigned long>(users));
        switch (i % 6) {
            case 0:
            case 1: keys.push_back({ListName(n), ListName(n)}); break;
            case 2:
            case 3: keys.push_back({BoardName(n), BoardName(n)}); break;
            case 4: keys.push_back({ListAlias(n), ListName(n)}); break;
            default: keys.push_back({"Nobody Known" + Number(i), std::nullopt}); break;
        }
    }
    return keys;
}

// One run: a fresh directory, every key looked up; the keys handed to the
// directory first when `expected` (as the toss hands it its recipients).
// False on a wrong answer.
bool LookUpAll(const tollpost::Settings& settings, const std::vector<Key>& keys, bool expected,
               double* seconds) {
    std::vector<std::string> texts;
    for (const Key& key : keys) texts.push_back(key.text);
    auto start = Clock::now();
    tollpost::UserDirectory users;
    if (expected) tollpost::ExpectUserLookups(users, texts);
    std::size_t right = 0;
    for (const Key& key : keys)
        if (tollpost::LookupBbsName(settings, users, key.text) == key.want) ++right;
    *seconds = Seconds(start);
    if (right != keys.size()) {
        std::fprintf(stderr, "%zu of %zu lookups gave the wrong answer\n", keys.size() - right, keys.size());
        return false;
    }
    return true;
}

// What cat does with the files: each read to its end in 128 KB blocks.
double ReadOnce(const std::vector<std::string>& paths, unsigned long long* bytes) {
    static std::vector<char> block(128 * 1024);
    auto start = Clock::now();
    *bytes = 0;
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        ssize_t n;
        while ((n = ::read(fd, block.data(), block.size())) > 0) *bytes += static_cast<unsigned long long>(n);
        ::close(fd);
    }
    return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    const long users = argc > 1 ? std::atol(argv[1]) : 50000;
    const long recipients = argc > 2 ? std::atol(argv[2]) : 2550;
    std::string root = argc > 3 ? argv[3] : std::filesystem::temp_directory_path().string();
    std::string pattern = root + "/user-lookup-bench-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (users <= 0 || recipients <= 0 || mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "usage: user_lookup_bench [users] [recipients] [scratch directory]\n");
        return 2;
    }
    const std::string dir = name.data();
    WriteSources(dir, users);

    auto run = std::make_unique<tollpost::RunState>();
    tollpost::Settings& s = run->settings;
    s.Users.entries[0].type = tollpost::UserSourceType::UserList;
    s.Users.entries[0].path.Assign(dir + "/userfile");
    s.Users.entries[1].type = tollpost::UserSourceType::BbsUserFile;
    s.Users.entries[1].path.Assign(dir + "/User.BBS");
    s.Users.count = 2;
    const std::vector<Key> keys = MakeKeys(users, recipients);
    const std::vector<std::string> paths = {dir + "/userfile", dir + "/User.BBS"};

    unsigned long long bytes = 0;
    ReadOnce(paths, &bytes);  // the files come from the page cache on both sides
    double lookup_time = 1e9, unknown_time = 1e9, read_time = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        double t = 0;
        if (!LookUpAll(s, keys, true, &t)) return 1;
        lookup_time = std::min(lookup_time, t);
        read_time = std::min(read_time, ReadOnce(paths, &bytes));
        if (!LookUpAll(s, keys, false, &t)) return 1;
        unknown_time = std::min(unknown_time, t);
    }
    std::filesystem::remove_all(dir);
    std::printf("users %ld recipients %ld bytes %llu | LookupBbsName %.4fs | keys not known first %.4fs | "
                "read both files once %.4fs | ratio %.2fx\n",
                users, recipients, bytes, lookup_time, unknown_time, read_time, lookup_time / read_time);
    return 0;
}
