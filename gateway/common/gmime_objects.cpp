// GMime's start and the texts it hands over (see gmime_objects.h).
#include "gateway/common/gmime_objects.h"

namespace tollpost {

void EnsureGMime() {
    static bool ready = [] {
        g_mime_init();
        return true;
    }();
    (void)ready;
}

std::string OwnedText(char* text) {
    if (!text) return std::string();
    std::string s(text);
    g_free(text);
    return s;
}

}  // namespace tollpost
