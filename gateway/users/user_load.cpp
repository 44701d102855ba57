// Reading a user source once into the run's cache, and answering from
// what was kept (see user_load.h).
//
// A file is read front to back in blocks of 128 KB, as cat reads it; its
// lines or records are taken from the block where they lie, and only the
// names and aliases are copied out. A text list is cut into the pieces
// ReadLinePiece would give; the BBS user file is walked both ways at once,
// by its record length and by 240 bytes. Nothing here prints.
#include "gateway/users/user_load.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "gateway/users/user_names.h"
#include "gateway/users/user_table.h"
#include "platform/files.h"

namespace tollpost {

namespace {

// The room the sources are read into: one for the process, as cat keeps
// one buffer, so a read costs no new memory after the first (one source is
// read at a time).
std::vector<char>& ReadRoom() {
    thread_local std::vector<char> room;
    return room;
}

// A source file read front to back in blocks, holding the
// bytes from `start` on that a walk still needs and the block read after
// them. The bytes kept from the block before are put right in front of the
// next one, which is read to the same place each time.
struct BlockRead {
    std::FILE* file = nullptr;
    std::vector<char>& bytes = ReadRoom();
    std::size_t start = 0;  // the file offset of the first byte held
    std::size_t first = 0;  // where in `bytes` it lies
    std::size_t held = 0;   // bytes held from there
    bool at_end = false;    // nothing more comes: the file ended or a read failed
    bool failed = false;    // a read failed
    std::size_t end() const { return start + held; }
    bool ended() const { return at_end && !failed; }  // the file ended after the bytes held
    const char* at(std::size_t offset) const { return bytes.data() + first + (offset - start); }
};

constexpr std::size_t kReadBlock = 128 * 1024;
// Room in front of the block for the bytes a reader keeps (less than one
// piece of a list line with the byte after it, or the fields of a record),
// and behind it for the pieces that texts are copied out in.
constexpr std::size_t kReadKeep = 512;
constexpr std::size_t kReadSlack = 2 * kTextCopyPiece;

// Drops the bytes before file offset `keep` and reads the next block after
// what stays.
void ReadOn(BlockRead* in, std::size_t keep) {
    if (keep > in->end()) keep = in->end();
    std::size_t stays = in->end() - keep;
    std::size_t front = stays > kReadKeep ? stays : kReadKeep;
    if (in->bytes.size() < front + kReadBlock + kReadSlack) in->bytes.resize(front + kReadBlock + kReadSlack);
    if (stays > 0) std::memmove(in->bytes.data() + front - stays, in->at(keep), stays);
    in->start = keep;
    in->first = front - stays;
    in->held = stays;
    std::size_t got = std::fread(in->bytes.data() + front, 1, kReadBlock, in->file);
    in->held += got;
    if (got < kReadBlock) {
        in->at_end = true;
        in->failed = std::ferror(in->file) != 0;
    }
}

// Bytes are looked through eight at a time, in whole words; the readers
// keep room past what they read for the last word (kReadSlack).
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

[[maybe_unused]] std::uint64_t WordAt(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of the word that is zero. The lowest bit set
// is exact; a borrow may set higher ones.
[[maybe_unused]] std::uint64_t ZeroBytes(std::uint64_t word) { return (word - kOnes) & ~word & (0x80 * kOnes); }

// The byte of the lowest bit set.
[[maybe_unused]] std::size_t FirstByte(std::uint64_t bits) { return static_cast<std::size_t>(__builtin_ctzll(bits)) / 8; }

// The first line feed, the first zero byte and the first comma before both
// of them, within the first `limit` bytes at p.
struct PieceScan {
    std::size_t feed = kNone;
    std::size_t zero = kNone;
    std::size_t comma = kNone;
};

#if defined(__SSE2__)
// Sixteen bytes at a time: the bytes of each kind as bits of a mask.
PieceScan ScanPiece(const char* p, std::size_t limit) {
    PieceScan scan;
    const __m128i feeds = _mm_set1_epi8('\n');
    const __m128i commas = _mm_set1_epi8(',');
    const __m128i zeros = _mm_setzero_si128();
    for (std::size_t at = 0; at < limit; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        unsigned inside = limit - at >= 16 ? 0xFFFFu : (1u << (limit - at)) - 1;
        unsigned feed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds))) & inside;
        unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zeros))) & inside;
        unsigned comma = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas))) & inside;
        unsigned stop = feed | zero;
        if (comma && scan.comma == kNone && (!stop || __builtin_ctz(comma) < __builtin_ctz(stop)))
            scan.comma = at + static_cast<std::size_t>(__builtin_ctz(comma));
        if (!stop) continue;
        if (zero && (!feed || __builtin_ctz(zero) < __builtin_ctz(feed))) {
            // A zero byte ends the line; the piece still ends at its line feed.
            scan.zero = at + static_cast<std::size_t>(__builtin_ctz(zero));
            const void* end = std::memchr(p + scan.zero, '\n', limit - scan.zero);
            if (end) scan.feed = static_cast<std::size_t>(static_cast<const char*>(end) - p);
        } else {
            scan.feed = at + static_cast<std::size_t>(__builtin_ctz(feed));
        }
        break;
    }
    return scan;
}
#else
PieceScan ScanPiece(const char* p, std::size_t limit) {
    PieceScan scan;
    for (std::size_t at = 0; at < limit; at += 8) {
        std::uint64_t word = WordAt(p + at);
        std::uint64_t inside = limit - at >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (limit - at))) - 1;
        std::uint64_t feed = ZeroBytes(word ^ ('\n' * kOnes)) & inside;
        std::uint64_t zero = ZeroBytes(word) & inside;
        std::uint64_t comma = ZeroBytes(word ^ (',' * kOnes)) & inside;
        std::uint64_t stop = feed | zero;
        if (comma && scan.comma == kNone && (!stop || FirstByte(comma) < FirstByte(stop)))
            scan.comma = at + FirstByte(comma);
        if (!stop) continue;
        if (zero && (!feed || FirstByte(zero) < FirstByte(feed))) {
            // A zero byte ends the line; the piece still ends at its line feed.
            scan.zero = at + FirstByte(zero);
            const void* end = std::memchr(p + scan.zero, '\n', limit - scan.zero);
            if (end) scan.feed = static_cast<std::size_t>(static_cast<const char*>(end) - p);
        } else {
            scan.feed = at + FirstByte(feed);
        }
        break;
    }
    return scan;
}
#endif

// The next piece of a text list as ReadLinePiece reads it (at most
// kUserListPiece bytes, up to and including a line feed; a CR LF pair is a
// line feed), split as SearchUserList splits it: the piece up to its first
// zero byte, less the line feed that ends it, is the line. False when the
// bytes held do not yet tell the piece.
bool NextListPiece(const BlockRead& in, std::size_t offset, UserListLine* line, std::size_t* used) {
    std::size_t left = in.end() - offset;
    if (left == 0) return false;
    const char* p = in.at(offset);
    std::size_t limit = left < kUserListPiece ? left : kUserListPiece;
    PieceScan scan = ScanPiece(p, limit);
    std::size_t size = 0;  // the line's bytes, before the line end
    if (scan.feed != kNone) {
        std::size_t n = scan.feed + 1;
        *used = n;
        size = n >= 2 && p[n - 2] == '\r' ? n - 2 : n - 1;
    } else if (limit == kUserListPiece) {
        // A full piece. One that ends in a CR followed by a line feed ends
        // the line there and takes the line feed with it.
        *used = kUserListPiece;
        size = kUserListPiece;
        if (p[kUserListPiece - 1] == '\r') {
            if (left == kUserListPiece && !in.ended()) return false;
            if (left > kUserListPiece && p[kUserListPiece] == '\n') {
                *used = kUserListPiece + 1;
                size = kUserListPiece - 1;
            }
        }
    } else {
        if (!in.ended()) return false;
        *used = left;  // the last line, without its line feed
        size = left;
    }
    if (scan.zero < size) size = scan.zero;
    // The name is everything before the first comma; the alias follows the
    // blanks after it.
    *line = UserListLine();
    if (scan.comma >= size) {
        line->name = std::string_view(p, size);
        return true;
    }
    line->has_comma = true;
    line->name = std::string_view(p, scan.comma);
    std::size_t start = scan.comma + 1;
    while (start < size && p[start] == ' ') ++start;
    line->alias = std::string_view(p + start, size - start);
    return true;
}

// The size of the open file, 0 when it cannot be told.
std::size_t OpenFileSize(std::FILE* file) {
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0 || st.st_size <= 0) return 0;
    return static_cast<std::size_t>(st.st_size);
}

// Makes room at once for what the whole file will add, told from the share
// of it read so far, so that the texts and users are not copied while they
// grow. An estimate: what does not fit grows as usual.
void ReserveForFile(std::size_t size, std::size_t read, CachedText* text, std::vector<CachedUser>* users) {
    if (read == 0 || size <= read) return;
    double scale = static_cast<double>(size) / static_cast<double>(read) * 1.02;
    std::size_t want_text = static_cast<std::size_t>(static_cast<double>(text->used) * scale) + 64;
    std::size_t want_users = static_cast<std::size_t>(static_cast<double>(users->size()) * scale) + 16;
    if (want_text > text->used) ReserveCachedText(text, want_text - text->used);
    users->reserve(want_users < size ? want_users : size);
}

// Adds the users a read meets to their walk: every one, or, in a read for
// the expected keys, only those whose name or alias may equal one of
// them. A read for the keys counts what a whole read would hold, so that
// it stops where a whole read stops (its text full).
struct Keeper {
    const ExpectedKeys* only = nullptr;
    std::size_t text = 0;  // the text a whole read holds so far

    // False where a whole read stops. `count`: the users a whole read
    // holds in the walk, counted on.
    [[gnu::always_inline]] bool Add(CachedText* texts, CachedWalk* walk, std::string_view name, std::string_view alias, bool has_alias,
             std::size_t* count) {
        if (only == nullptr) {
            if (!AddCachedUser(texts, walk, name, alias, has_alias)) return false;
            ++*count;
            return true;
        }
        std::size_t size = name.size() + alias.size();
        if (name.size() > kMaxCachedText || alias.size() > kMaxCachedText || text + size > kMaxWalkText ||
            *count >= kMaxWalkText)
            return false;
        text += size;
        ++*count;
        if (only->MayMatch(name) || (has_alias && only->MayMatch(alias)))
            AddCachedUser(texts, walk, name, alias, has_alias);  // holds less than a whole read: fits
        return true;
    }
};

bool LoadUserList(const std::string& path, CachedSource* source, const ExpectedKeys* only) {
    if (platform::IsDirectory(path)) return false;
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return false;
    BlockRead in;
    in.file = file.get();
    std::size_t size = OpenFileSize(in.file);
    std::size_t offset = 0;
    Keeper keep{only};
    std::size_t count = 0;
    for (bool first = true;; first = false) {
        ReadOn(&in, offset);
        UserListLine entry;
        std::size_t used = 0;
        while (NextListPiece(in, offset, &entry, &used)) {
            // A one-word key meets only the aliases of lines with a comma.
            if (!keep.Add(&source->text, &source->walk, entry.name, entry.alias, entry.has_comma, &count))
                return true;
            offset += used;
        }
        // After a failed read the pieces read whole are kept, as a stream
        // read that fails keeps the lines before it.
        if (in.at_end) return true;
        if (first && only == nullptr) ReserveForFile(size, offset, &source->text, &source->walk.users);
    }
}

// The bytes of a record that the lookups read: its name and alias fields.
constexpr std::size_t kBbsFields = kBbsAliasOffset + kBbsAliasWidth;
static_assert(kBbsNameWidth <= kMaxCachedText && kBbsAliasWidth <= kMaxCachedText);
static_assert(kUserListPiece <= kMaxCachedText);

// True when the bytes held tell the record at `offset`: all its fields are
// held, or the file ends within them.
bool RecordHeld(const BlockRead& in, std::size_t offset) {
    return offset < in.end() && (in.end() - offset >= kBbsFields || in.at_end);
}

// The length of the text of a field: up to its first zero byte, or the
// whole field.
std::size_t FieldLength(const unsigned char* field, std::size_t width) {
#if defined(__SSE2__)
    for (std::size_t at = 0; at < width; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field + at));
        if (unsigned zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))) {
            std::size_t n = at + static_cast<std::size_t>(__builtin_ctz(zero));
            return n < width ? n : width;
        }
    }
#else
    for (std::size_t at = 0; at < width; at += 8) {
        if (std::uint64_t zero = ZeroBytes(WordAt(reinterpret_cast<const char*>(field) + at))) {
            std::size_t n = at + FirstByte(zero);
            return n < width ? n : width;
        }
    }
#endif
    return width;
}

// The name and alias of a record that RecordHeld tells; bytes past the end
// of the file read as zero.
struct RecordFields {
    std::string_view name;
    std::string_view alias;
};

// A record cut short by the end of the file, read as zeros past it, with
// room for the words its fields are looked through in and the pieces its
// texts are copied out in.
using ShortRecord = unsigned char[kBbsFields + kTextCopyPiece];

RecordFields ReadRecordFields(const BlockRead& in, std::size_t offset, ShortRecord& short_record) {
    const unsigned char* record = reinterpret_cast<const unsigned char*>(in.at(offset));
    std::size_t n = in.end() - offset;
    if (n < kBbsFields) {
        std::memset(short_record, 0, sizeof short_record);
        std::memcpy(short_record, record, n);
        record = short_record;
    }
    const unsigned char* name = record + kBbsNameOffset;
    const unsigned char* alias = record + kBbsAliasOffset;
    return RecordFields{
        std::string_view(reinterpret_cast<const char*>(name), FieldLength(name, kBbsNameWidth)),
        std::string_view(reinterpret_cast<const char*>(alias), FieldLength(alias, kBbsAliasWidth))};
}

// Both walks over the BBS user file in one read: search A's records every
// `step` bytes, search B's every 240. A record of search B that search A
// met too is kept once; of the records of search B with neither name nor
// alias only the first is kept, as no later one can answer a lookup that
// the first does not answer before it.
bool LoadBbsUserFile(const std::string& path, CachedSource* source, const ExpectedKeys* only) {
    if (platform::IsDirectory(path)) return false;
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return false;
    BlockRead in;
    in.file = file.get();
    std::size_t size = OpenFileSize(in.file);
    ReadOn(&in, 0);
    while (in.held <= kBbsLengthOffset && !in.at_end) ReadOn(&in, 0);
    // The length byte of record 0, zero when the file is too short to hold it.
    unsigned char first[kBbsRecordRead] = {};
    std::memcpy(first, in.at(0), in.held < sizeof first ? in.held : sizeof first);
    std::size_t step = BbsRecordLength(first);
    source->same_walks = step == kBbsRecordRead;
    std::vector<CachedUser>& users = source->walk.users;
    std::vector<CachedUser>& users_240 = source->walk_240.users;
    if (only == nullptr) {
        users.reserve(size / step + 1);
        if (!source->same_walks) users_240.reserve(size / kBbsRecordRead + 1);
    }

    ShortRecord short_record;
    std::size_t next = 0, next_240 = 0;
    // Read for the keys of BBS-name lookups, the file is walked by its
    // record length alone: they never take the 240-byte walk.
    bool full = false, full_240 = source->same_walks || only != nullptr;
    bool empty_name_240 = false;  // search B keeps a record with an empty name
    Keeper keep{only};
    std::size_t count = 0, count_240 = 0;  // the users of each walk in a whole read
    for (bool first_block = true;; first_block = false) {
        for (; !full && RecordHeld(in, next); next += step) {
            RecordFields r = ReadRecordFields(in, next, short_record);
            full = !keep.Add(&source->text, &source->walk, r.name, r.alias, !r.alias.empty(), &count);
        }
        for (; !full_240 && RecordHeld(in, next_240); next_240 += kBbsRecordRead) {
            if (next_240 % step == 0 && next_240 / step < count) {
                // A record search A met too: a whole read keeps it once.
                full_240 = count_240 >= kMaxWalkText;
                if (only == nullptr) {
                    if (!full_240) users_240.push_back(users[next_240 / step]);
                    ++count_240;
                    empty_name_240 = empty_name_240 || users[next_240 / step].name_size == 0;
                    continue;
                }
                RecordFields r = ReadRecordFields(in, next_240, short_record);
                if (!full_240) {
                    ++count_240;
                    if (only->MayMatch(r.name) || (!r.alias.empty() && only->MayMatch(r.alias)))
                        AddCachedUser(&source->text, &source->walk_240, r.name, r.alias, !r.alias.empty());
                }
                empty_name_240 = empty_name_240 || r.name.empty();
                continue;
            }
            RecordFields r = ReadRecordFields(in, next_240, short_record);
            if (r.name.empty() && r.alias.empty() && empty_name_240) continue;
            full_240 = !keep.Add(&source->text, &source->walk_240, r.name, r.alias, !r.alias.empty(), &count_240);
            empty_name_240 = empty_name_240 || r.name.empty();
        }
        if (in.at_end || (full && full_240)) break;
        if (first_block && only == nullptr) ReserveForFile(size, in.end(), &source->text, &users);
        std::size_t keep = full ? next_240 : full_240 ? next : (next < next_240 ? next : next_240);
        ReadOn(&in, keep);
    }
    if (in.failed) {
        ClearSourceWalks(source);
        return false;
    }
    return true;
}

}  // namespace

bool LoadUserSource(CachedSource* source, std::shared_ptr<const ExpectedKeys> only) {
    ClearSourceWalks(source);
    source->only = std::move(only);
    const ExpectedKeys* keys = source->only.get();
    bool opened = source->type == UserSourceType::BbsUserFile ? LoadBbsUserFile(source->path, source, keys)
                                                              : LoadUserList(source->path, source, keys);
    if (!opened) source->only.reset();
    return opened;
}

std::optional<std::string> AskCachedSource(CachedSource& source, std::string_view key, WantedName wanted,
                                           bool use_bbs_alias) {
    bool full_name = IsFullName(key);
    if (source.type != UserSourceType::BbsUserFile) {
        const CachedText& text = source.text;
        const CachedUser* user =
            FindCachedUser(text, source.walk, full_name ? UserField::Name : UserField::Alias, key);
        if (user == nullptr) return std::nullopt;
        if (wanted == WantedName::BbsName) return NonEmptyName(CachedName(text, *user));
        if (full_name) return NonEmptyName(user->has_alias ? CachedAlias(text, *user) : CachedName(text, *user));
        return NonEmptyName(CachedAlias(text, *user));
    }

    bool by_alias = use_bbs_alias && !full_name;
    CachedWalk& walk = wanted == WantedName::BbsName || source.same_walks ? source.walk : source.walk_240;
    const CachedText& text = source.text;
    const CachedUser* user = FindCachedUser(text, walk, by_alias ? UserField::Alias : UserField::Name, key);
    if (user == nullptr) return std::nullopt;
    std::string_view alias = CachedAlias(text, *user);
    if (wanted == WantedName::BbsName) return NonEmptyName(CachedName(text, *user));
    if (by_alias) return NonEmptyName(alias);
    return NonEmptyName(!alias.empty() && use_bbs_alias ? alias : CachedName(text, *user));
}

}  // namespace tollpost
