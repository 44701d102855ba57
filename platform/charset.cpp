// Character sets by name (see charset.h).
#include "platform/charset.h"

#include <iconv.h>

namespace platform {

namespace {

bool Converts(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

bool BothWays(const std::string& name) {
    return !name.empty() && Converts(name.c_str(), "UTF-8") && Converts("UTF-8", name.c_str());
}

}  // namespace

std::string IconvCharsetName(std::string_view name) {
    std::string exact(name);
    if (BothWays(exact)) return exact;
    std::string plain;
    for (char c : name)
        if (c != '-') plain += c;
    if (plain != exact && BothWays(plain)) return plain;
    return std::string();
}

bool CharsetKnown(std::string_view name) { return !IconvCharsetName(name).empty(); }

}  // namespace platform
