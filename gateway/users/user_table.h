// The tables of a walk's names and aliases: for each text, the first user
// of the walk that bears it, found by the text's hash under the case rule
// of user names (user_names.h): ASCII letters as their lower-case forms,
// every other byte as it is.
//
// A table is made in one pass over the walk's users, the first time a
// lookup asks for it; a key is then found with one hash and, as a rule, one
// comparison. Kept texts hold no zero byte; a key is taken up to its first
// zero byte, as the comparison of names does. Nothing here fails or prints.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "gateway/users/user_cache.h"

namespace tollpost {

enum class UserField { Name, Alias };

// The n bytes at p, one to eight of them, as one word; the bytes past them
// read as zero. Short ones are read as overlapping pieces, never beyond.
inline std::uint64_t UserNameWord(const char* p, std::size_t n) {
    if (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    if (n >= 4) {
        std::uint32_t low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + n - 4, 4);
        return low | static_cast<std::uint64_t>(high) << (8 * (n - 4));
    }
    auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i); };
    return byte(0) | byte(n / 2) | byte(n - 1);
}

// The hash of the text under the case rule of user names: texts that
// compare equal have the same hash.
inline std::uint32_t UserNameHash(std::string_view text) {
    // Each byte with its case bit set: the capitals become their small
    // letters, and texts that compare equal hash alike. Other bytes that
    // differ in that bit alone hash alike too, which only costs a compare.
    constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;
    auto mix = [](std::uint64_t hash, std::uint64_t word) {
        hash = (hash ^ (word | kCaseBits)) * 0xFF51AFD7ED558CCDull;
        return hash ^ (hash >> 32);
    };
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t hash = 0x9E3779B97F4A7C15ull * (n + 1);
    for (; n > 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        hash = mix(hash, word);
    }
    if (n > 0) hash = mix(hash, UserNameWord(p, n));
    hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::uint32_t>(hash >> 32);
}


// The first user of the walk whose name (or alias a search may meet)
// equals the key, or nothing. Makes the walk's table of that field when
// this is the first time it is asked for.
// `texts` is the text of the walk's source.
const CachedUser* FindCachedUser(const CachedText& texts, CachedWalk& walk, UserField field,
                                 std::string_view key);

}  // namespace tollpost
