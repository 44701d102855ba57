// Directory search with old-style wildcard patterns (see listing.h).
#include "platform/listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/path.h"

namespace platform {

namespace {

// Glob match of "*" and "?" without regard to ASCII case.
bool Glob(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (Glob(pattern, name)) return true;
    // "NAME.*" also takes names without an extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return Glob(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

std::vector<std::string> ListFiles(std::string_view directory, std::string_view pattern) {
    std::vector<std::string> names;
    std::string host = ResolvePath(directory);
    if (host.empty()) host = ".";
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return names;
    std::string prefix = host;
    if (prefix.back() != '/') prefix.push_back('/');
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name.empty() || name[0] == '.') continue;
        if (!WildcardMatch(pattern, name)) continue;
        // A regular file itself: a symbolic link (to a file anywhere), a
        // FIFO or a device standing in the folder is no file of it.
        struct stat st;
        std::string full = prefix + std::string(name);
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform
