// Path texts: separators, conversion to host paths and case-insensitive
// resolution of names (see path.h).
#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace platform {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAsciiText(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

bool EndsWithNoCase(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && EqualNoCase(text.substr(text.size() - tail.size()), tail);
}

bool StartsWithNoCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && EqualNoCase(text.substr(0, head.size()), head);
}

bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

char SeparatorFor(std::string_view text) {
    return text.find('\\') != std::string_view::npos ? '\\' : '/';
}

std::string WithTrailingSeparator(std::string_view text) {
    std::string out(text);
    if (!out.empty() && !EndsWithSeparator(out)) out.push_back(SeparatorFor(text));
    return out;
}

std::string WithoutTrailingSeparator(std::string_view text) {
    std::string out(text);
    if (out.size() > 1 && EndsWithSeparator(out)) out.pop_back();
    return out;
}

std::string HostPath(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The entry of the directory that equals name without regard to case,
// first in byte order; empty when there is none.
std::string FindNoCase(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return {};
    std::string best;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view candidate(entry->d_name);
        if (candidate == "." || candidate == "..") continue;
        if (EqualNoCase(candidate, name) && (best.empty() || candidate < best)) best = candidate;
    }
    ::closedir(dir);
    return best;
}

}  // namespace

std::string ResolvePath(std::string_view text) {
    std::string host = HostPath(text);
    if (host.empty() || Exists(host)) return host;

    // Walk the components; "resolved" is always a prefix that exists.
    std::string resolved;
    std::size_t pos = 0;
    if (host[0] == '/') {
        resolved = "/";
        pos = 1;
    }
    bool missing = false;
    while (pos <= host.size()) {
        std::size_t slash = host.find('/', pos);
        std::size_t end = slash == std::string::npos ? host.size() : slash;
        std::string_view component(host.data() + pos, end - pos);
        std::string name(component);
        if (!missing && !component.empty() && component != "." && component != "..") {
            std::string candidate = resolved + name;
            if (!Exists(candidate)) {
                std::string directory = resolved.empty() ? std::string(".") : resolved;
                std::string found = FindNoCase(directory, component);
                if (found.empty())
                    missing = true;
                else
                    name = found;
            }
        }
        resolved += name;
        if (slash == std::string::npos) break;
        resolved += '/';
        pos = slash + 1;
    }
    return resolved;
}

}  // namespace platform
