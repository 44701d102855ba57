// What the user lookups keep of the user sources during a run.
//
// Each configured source file is read once, the first time a lookup
// reaches it (user_load.h), and kept as its walks: the users in file
// order, their names and aliases one after another in one text of the
// source. A walk's names, or its aliases, are put in a table (user_table.h)
// the first time a lookup compares a key with them, so a lookup costs one
// table look per source however many users the file holds, and a field no
// lookup asks for (the 240-byte walk of a BBS user file in a toss, the BBS
// aliases while UseBBSAlias is off) is never tabled.
// A source that does not open is tried once too: it stays "not opened"
// for the run, and every lookup that reaches it reports it again, as a
// lookup that read the sources afresh would. The answers of the index
// searches are kept per key. The cache belongs to the UserDirectory of the
// run; nothing here prints.
//
// What a kept user costs: 8 bytes, its name and alias, and 5 to 10 bytes
// in each table made of its walk (a slot of 4 bytes, the tables from two
// fifths to four fifths full). The 240-byte walk of a BBS user file with
// records of another length adds 8 bytes for each record it meets that the
// other walk meets too (their texts are kept once), and a user for each
// record it reads from between the BBS's records that holds a name or an
// alias (of those that hold neither, only the first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gateway/common/settings.h"

namespace tollpost {

// One user line of a text list, or one record of the BBS user file: where
// its name lies in the walk's text, the alias right after it.
struct CachedUser {
    std::uint32_t at = 0;
    std::uint8_t name_size = 0;
    std::uint8_t alias_size = 0;
    // The alias is one a search may meet: a list line with a comma (its
    // alias may be empty), a BBS record with an alias.
    bool has_alias = false;
};

// A walk's users hold at most this many bytes of name, and of alias: a
// list line is one piece, a BBS field ends at the next one.
inline constexpr std::size_t kMaxCachedText = 255;
// A source holds at most this many bytes of text (its users count them in
// 32 bits), and a walk as many users; the users after them are not read.
inline constexpr std::size_t kMaxWalkText = 0xFFFFFFFFu;

// The first user of each name (or alias) of a walk under CompareUserNames'
// rule, made when a lookup first asks for it. Each slot holds the user's
// position in the walk plus one in its low `bits` bits (0: an empty slot)
// and, above them, the rest of the text's hash.
struct UserTable {
    bool made = false;
    unsigned bits = 0;
    std::vector<std::uint32_t> slots;  // 2^bits of them, at most four fifths used
};

// The names and aliases of a source's users, one after the other. Room is
// kept past the bytes used, so that a text is copied in whole 16-byte
// pieces (the readers keep as much room past what they read).
inline constexpr std::size_t kTextCopyPiece = 16;
struct CachedText {
    std::unique_ptr<char[]> bytes;  // `room` bytes, `used` of them
    std::size_t room = 0;
    std::size_t used = 0;
};

// One walk over a source: the users in the order read, their texts in the
// source's text.
struct CachedWalk {
    std::vector<CachedUser> users;
    UserTable by_name;
    UserTable by_alias;  // only aliases a search may meet
};

// The keys a run is about to look up (ExpectUserLookups), each cut at its
// first zero byte as a lookup cuts it, as a bit set of their hashes. A
// source read while they are known keeps only the users whose name or
// alias has its bit set, so a toss that knows its recipients reads each
// source in one pass and tables only a few users. Such a read answers any
// key whose bit is set (every user of an equal name has the same bit, and
// was kept) - the expected keys and a few others; a lookup of another key
// reads the source again whole.
struct ExpectedKeys {
    unsigned bits = 0;                  // the set has 2^bits bits
    std::vector<std::uint64_t> hashes;  // the bit set of the keys' hashes

    // Makes the set of the keys.
    void Assign(const std::vector<std::string>& all);
    // The users kept answer the key as a whole read does.
    bool Answers(std::string_view key) const { return MayMatch(key.substr(0, key.find('\0'))); }
    // A name or alias may equal one of them: the bit of its QuickHash is
    // set, as it is for every key.
    bool MayMatch(std::string_view text) const {
        std::uint32_t bit = QuickHash(text) >> (32 - bits);
        return (hashes[bit / 64] >> (bit % 64)) & 1;
    }
    // A hash of the text's length and its first and last eight bytes, each
    // byte with its case bit set: texts that compare equal under the case
    // rule of user names hash alike. Quick, for the many users of a source;
    // the few it lets through are compared whole later.
    static std::uint32_t QuickHash(std::string_view text) {
        constexpr std::uint64_t kCaseBits = 0x2020202020202020ull;
        const char* p = text.data();
        std::size_t n = text.size();
        std::uint64_t first = 0, last = 0;
        if (n >= 8) {
            std::memcpy(&first, p, 8);
            std::memcpy(&last, p + n - 8, 8);
        } else {
            for (std::size_t i = 0; i < n; ++i) first |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
            last = first;
        }
        std::uint64_t hash = ((first | kCaseBits) * 0x9E3779B97F4A7C15ull) ^
                             (((last | kCaseBits) + n) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<std::uint32_t>((hash ^ (hash >> 29)) >> 32);
    }
};

struct CachedSource {
    UserSourceType type = UserSourceType::UserList;
    std::string path;
    bool tried = false;   // the file was opened (or failed to open) once
    bool opened = false;
    CachedText text;      // the names and aliases of both walks
    CachedWalk walk;      // text list lines; BBS records by their record length (search A)
    CachedWalk walk_240;  // BBS records in 240-byte steps (search B), unless same_walks
    bool same_walks = false;  // records of 240 bytes: search B walks as search A does
    // Null: the walks hold every user. Else they hold only the users these
    // keys may find.
    std::shared_ptr<const ExpectedKeys> only;
};

struct UserCache {
    std::vector<CachedSource> sources;  // by position in the configured list
    std::size_t files_read = 0;         // source files opened and read so far
    std::shared_ptr<const ExpectedKeys> expected;  // the keys a source not yet read is read for
    std::unordered_map<std::string, std::optional<std::string>> bbs_answers;       // index searches
    std::unordered_map<std::string, std::optional<std::string>> internet_answers;  // index searches
};

// The name and the alias of a kept user.
inline std::string_view CachedName(const CachedText& text, const CachedUser& user) {
    return std::string_view(text.bytes.get() + user.at, user.name_size);
}
inline std::string_view CachedAlias(const CachedText& text, const CachedUser& user) {
    return std::string_view(text.bytes.get() + user.at + user.name_size, user.alias_size);
}

// Makes room in the text for `more` bytes of names and aliases at once.
void ReserveCachedText(CachedText* text, std::size_t more);

// Adds a user to the end of a walk, its name and alias to the end of the
// text. The name and the alias are read in 16-byte pieces: the bytes up to
// kTextCopyPiece - 1 past the end of each must be readable. False, and
// nothing added, when the text is full (kMaxWalkText) or a name or alias is
// longer than kMaxCachedText.
inline bool AddCachedUser(CachedText* text, CachedWalk* walk, std::string_view name, std::string_view alias,
                          bool has_alias) {
    // The readers never meet longer texts: a list line is one piece, a BBS
    // field ends at the next one.
    if (name.size() > kMaxCachedText || alias.size() > kMaxCachedText) return false;
    // The users count from one in the table slots: no more than bytes of text.
    std::size_t size = name.size() + alias.size();
    if (text->used + size > kMaxWalkText || walk->users.size() >= kMaxWalkText) return false;
    // Room for both texts and the pieces written past them; it grows by
    // doubling.
    if (text->room < text->used + size + 2 * kTextCopyPiece) ReserveCachedText(text, text->room + size);
    CachedUser user;
    user.at = static_cast<std::uint32_t>(text->used);
    user.name_size = static_cast<std::uint8_t>(name.size());
    user.alias_size = static_cast<std::uint8_t>(alias.size());
    user.has_alias = has_alias;
    char* to = text->bytes.get() + text->used;
    for (std::size_t at = 0; at < name.size(); at += kTextCopyPiece)
        std::memcpy(to + at, name.data() + at, kTextCopyPiece);
    to += name.size();
    for (std::size_t at = 0; at < alias.size(); at += kTextCopyPiece)
        std::memcpy(to + at, alias.data() + at, kTextCopyPiece);
    text->used += size;
    walk->users.push_back(user);
    return true;
}

// Forgets the users, the texts and the tables of a source.
void ClearSourceWalks(CachedSource* source);

// Forgets everything kept (the index answers as well).
void ClearUserCache(UserCache* cache);

}  // namespace tollpost
