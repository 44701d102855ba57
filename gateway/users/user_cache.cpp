// The run's cache of the user sources (see user_cache.h): the folded form of
// names and forgetting what was kept. Nothing here fails.
#include "gateway/users/user_cache.h"

namespace tollpost {

std::string FoldUserName(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (char c : text) {
        if (c == '\0') break;  // names compare up to their zero byte
        folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return folded;
}

void ClearUserCache(UserCache* cache) {
    cache->sources.clear();
    cache->files_read = 0;
    cache->bbs_answers.clear();
    cache->internet_answers.clear();
}

}  // namespace tollpost
