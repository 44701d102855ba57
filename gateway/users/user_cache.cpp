// The run's cache of the user sources (see user_cache.h): room for the
// texts, and forgetting what was kept. Nothing here fails.
#include "gateway/users/user_cache.h"

namespace tollpost {

void ReserveCachedText(CachedText* text, std::size_t more) {
    std::size_t room = text->used + more + 2 * kTextCopyPiece;
    if (text->room >= room) return;
    // Only the bytes used are ever read: the room is not cleared.
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(room);
    if (text->used > 0) std::memcpy(bigger.get(), text->bytes.get(), text->used);
    text->bytes = std::move(bigger);
    text->room = room;
}

void ExpectedKeys::Assign(const std::vector<std::string>& all) {
    // Some 64 bits for each key: a user of another name passes for one of
    // them seldom (about one in 64).
    bits = 6;
    while (bits < 30 && (std::size_t{1} << bits) < 64 * all.size()) ++bits;
    hashes.assign((std::size_t{1} << bits) / 64, 0);
    for (const std::string& key : all) {
        std::uint32_t bit = QuickHash(std::string_view(key).substr(0, key.find('\0'))) >> (32 - bits);
        hashes[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
}

void ClearSourceWalks(CachedSource* source) {
    source->text = CachedText();
    source->same_walks = false;
    source->only.reset();
    for (CachedWalk* walk : {&source->walk, &source->walk_240}) {
        walk->users.clear();
        walk->by_name = UserTable();
        walk->by_alias = UserTable();
    }
}

void ClearUserCache(UserCache* cache) {
    cache->sources.clear();
    cache->files_read = 0;
    cache->expected.reset();
    cache->bbs_answers.clear();
    cache->internet_answers.clear();
}

}  // namespace tollpost
