// Making and searching the tables of a walk's names and aliases (see
// user_table.h). Texts are folded eight bytes at a time as they are hashed
// and compared, so no folded copy of a name is ever made.
#include "gateway/users/user_table.h"

#include <cstring>

namespace tollpost {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// The eight bytes with their ASCII capitals made small letters, every other
// byte left as it is.
std::uint64_t LowerWord(std::uint64_t x) {
    std::uint64_t low7 = x & (0x7F * kOnes);
    std::uint64_t from_a = low7 + (0x80 - 'A') * kOnes;  // high bit set from 'A' on
    std::uint64_t past_z = low7 + (0x7F - 'Z') * kOnes;  // high bit set past 'Z'
    std::uint64_t capital = from_a & ~past_z & ~x & (0x80 * kOnes);
    return x | (capital >> 2);  // 0x80 >> 2 is the case bit 0x20
}

// The bytes from `at` on, at most eight, as one word.
std::uint64_t WordAt(std::string_view text, std::size_t at) {
    std::size_t n = text.size() - at;
    return UserNameWord(text.data() + at, n < 8 ? n : 8);
}

bool SameUserName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t at = 0; at < a.size(); at += 8)
        if (LowerWord(WordAt(a, at)) != LowerWord(WordAt(b, at))) return false;
    return true;
}

std::string_view FieldOf(const CachedText& text, const CachedUser& user, UserField field) {
    return field == UserField::Name ? CachedName(text, user) : CachedAlias(text, user);
}

// The users whose field a search may meet: every name, only some aliases.
bool Searchable(const CachedUser& user, UserField field) {
    return field == UserField::Name || user.has_alias;
}

std::uint32_t HashText(std::string_view text) { return UserNameHash(text); }

// A slot's value for user i: its position plus one in the low bits, the
// hash bits the position in the table does not use above them.
std::uint32_t SlotFor(std::uint32_t hash, std::size_t i, unsigned bits) {
    std::uint64_t rest = static_cast<std::uint64_t>(hash) >> bits;
    return static_cast<std::uint32_t>((rest << bits) | (i + 1));
}

// The user whose slot holds the value, and whether the value can be that
// of the hash.
std::size_t SlotUser(std::uint32_t slot, unsigned bits) {
    return static_cast<std::size_t>(slot & ((std::uint64_t{1} << bits) - 1)) - 1;
}
bool SlotMayHold(std::uint32_t slot, std::uint32_t hash, unsigned bits) {
    return (static_cast<std::uint64_t>(slot) >> bits) == (static_cast<std::uint64_t>(hash) >> bits);
}

// Puts user i, whose text has the hash, into the table unless an earlier
// user of the same text is there already.
void Insert(const CachedText& texts, const CachedWalk& walk, UserField field, UserTable* table,
            std::size_t i, std::uint32_t hash) {
    std::size_t mask = table->slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::uint32_t& slot = table->slots[at];
        if (slot == 0) {
            slot = SlotFor(hash, i, table->bits);
            return;
        }
        // The first user of a text keeps it.
        if (SlotMayHold(slot, hash, table->bits) &&
            SameUserName(FieldOf(texts, walk.users[SlotUser(slot, table->bits)], field),
                         FieldOf(texts, walk.users[i], field)))
            return;
    }
}

void MakeTable(const CachedText& texts, const CachedWalk& walk, UserField field, UserTable* table) {
    // A fifth of the slots at least stays empty, so that a search always
    // meets an empty slot soon; no more than the 32 bits of a slot count.
    unsigned bits = 4;
    while (bits < 32 && (std::size_t{4} << bits) < 5 * walk.users.size()) ++bits;
    table->bits = bits;
    table->slots.assign(std::size_t{1} << bits, 0);
    std::size_t mask = table->slots.size() - 1;
    // The users go in by groups: the hashes of a group first, with a look
    // ahead at their slots, so that the slots come from memory together
    // rather than one after the other.
    constexpr std::size_t kGroup = 16;
    std::uint32_t hashes[kGroup];
    for (std::size_t first = 0; first < walk.users.size(); first += kGroup) {
        std::size_t n = walk.users.size() - first < kGroup ? walk.users.size() - first : kGroup;
        for (std::size_t j = 0; j < n; ++j) {
            const CachedUser& user = walk.users[first + j];
            if (!Searchable(user, field)) continue;
            hashes[j] = HashText(FieldOf(texts, user, field));
            __builtin_prefetch(&table->slots[hashes[j] & mask], 1);
        }
        for (std::size_t j = 0; j < n; ++j)
            if (Searchable(walk.users[first + j], field)) Insert(texts, walk, field, table, first + j, hashes[j]);
    }
    table->made = true;
}

}  // namespace

const CachedUser* FindCachedUser(const CachedText& texts, CachedWalk& walk, UserField field,
                                 std::string_view key) {
    // A key ends at its zero byte, as it does when compared with a name.
    std::size_t zero = key.find('\0');
    if (zero != std::string_view::npos) key = key.substr(0, zero);

    UserTable& table = field == UserField::Name ? walk.by_name : walk.by_alias;
    if (!table.made) MakeTable(texts, walk, field, &table);
    std::uint32_t hash = HashText(key);
    std::size_t mask = table.slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        std::uint32_t slot = table.slots[at];
        if (slot == 0) return nullptr;
        if (!SlotMayHold(slot, hash, table.bits)) continue;
        const CachedUser& user = walk.users[SlotUser(slot, table.bits)];
        if (SameUserName(FieldOf(texts, user, field), key)) return &user;
    }
}

}  // namespace tollpost
