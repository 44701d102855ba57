// The index of a Squish area, read on demand and kept in memory for a lock
// session (see squish_index.h).
#include "msgapi/squish_index.h"

#include <algorithm>

#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace msgapi {
namespace detail {

namespace {

// Records read or written with one call at most (768 KB).
constexpr std::uint32_t kPieceRecords = 65536;
// Records read ahead with one call outside a session (6 KB).
constexpr std::uint32_t kAheadRecords = 512;

// A record is three little-endian 32-bit values, with the hash at byte 8; Write relies on that
// place when it patches a hash alone.
IndexRecord DecodeRecord(const unsigned char* p) {
    return {platform::GetLe32(p), platform::GetLe32(p + 4), platform::GetLe32(p + 8)};
}

void EncodeRecord(const IndexRecord& r, unsigned char* p) {
    platform::PutLe32(p, r.offset);
    platform::PutLe32(p + 4, r.uid);
    platform::PutLe32(p + 8, r.hash);
}

}  // namespace

// Reads nothing yet. first_ splits the index for the session: records below it are still in the
// file, those from it on are in records_. After Begin(100), an appended record is number 100 and
// lands in records_[0].
void SquishIndex::Begin(std::uint32_t count) {
    End();
    held_ = true;
    first_ = count;
}

// Drops changes that have not been written, so Write and Cut have to come before it. The high
// dirty_from_ means no record is changed, and any real number replaces it through std::min.
void SquishIndex::End() {
    ahead_.clear();
    held_ = false;
    first_ = 0;
    records_.clear();
    hashes_.clear();
    dirty_from_ = 0xFFFFFFFFu;
    removed_ = false;
}

bool SquishIndex::ReadRecords(std::uint32_t from, std::uint32_t records, IndexRecord* out) {
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::min(records, kPieceRecords)) * kIndexSize);
    for (std::uint32_t done = 0; done < records;) {
        // 150000 records are read as 65536, 65536 and 18928.
        std::uint32_t n = std::min(kPieceRecords, records - done);
        std::size_t bytes = static_cast<std::size_t>(n) * kIndexSize;
        if (platform::ReadAt(fd_, raw.data(), bytes, static_cast<long long>(from + done) * kIndexSize) !=
            bytes) {
            SetError(kErrCorrupt);
            return false;
        }
        for (std::uint32_t i = 0; i < n; ++i) out[done + i] = DecodeRecord(raw.data() + i * kIndexSize);
        done += n;
    }
    return true;
}

bool SquishIndex::Get(std::uint32_t record, IndexRecord* out, std::uint32_t* next_offset) {
    if (next_offset) *next_offset = 0;
    if (held_ && record >= first_) {
        std::size_t i = record - first_;
        if (i >= records_.size()) {
            SetError(kErrCorrupt);
            return false;
        }
        *out = records_[i];
        if (next_offset && i + 1 < records_.size()) *next_offset = records_[i + 1].offset;
        return true;
    }
    if (!held_) return GetAhead(record, out, next_offset);
    // From the file; the record after it comes with the same call.
    unsigned char raw[2 * kIndexSize];
    // The last record of the file gives a short read, which is enough as long as one whole record
    // came.
    std::size_t got = platform::ReadAt(fd_, raw, sizeof raw, static_cast<long long>(record) * kIndexSize);
    if (got < kIndexSize) {
        SetError(kErrCorrupt);
        return false;
    }
    *out = DecodeRecord(raw);
    if (held_) {
        // A hash changed in this session may not be in the file yet, so it replaces the one just
        // read.
        auto changed = hashes_.find(record);
        if (changed != hashes_.end()) out->hash = changed->second;
    }
    if (next_offset) {
        // At the split the next record comes from memory, not from the bytes read: with first_ at
        // 100, record 99 is followed by records_[0], or by nothing when none is held.
        if (held_ && record + 1 >= first_) {
            if (record + 1 < count()) *next_offset = records_[record + 1 - first_].offset;
        } else if (got == sizeof raw) {
            *next_offset = platform::GetLe32(raw + kIndexSize);
        }
    }
    return true;
}

bool SquishIndex::GetAhead(std::uint32_t record, IndexRecord* out, std::uint32_t* next_offset) {
    if (record < ahead_first_ || record - ahead_first_ >= ahead_.size()) {
        // A block from the record on, or up to it when the reader steps back.
        std::uint32_t from = record;
        // Stepping back to record 1000 loads 489 to 1000, so the records before it are at hand for
        // the next steps back.
        if (!ahead_.empty() && record < ahead_first_)
            from = record >= kAheadRecords - 1 ? record - (kAheadRecords - 1) : 0;
        unsigned char raw[kAheadRecords * kIndexSize];
        std::size_t got = platform::ReadAt(fd_, raw, sizeof raw, static_cast<long long>(from) * kIndexSize);
        ahead_.clear();
        // The block may end early at the end of the file, but it must reach the wanted record.
        // ahead_ is already empty here, so a failed read leaves no old block behind.
        if (got < static_cast<std::size_t>(record - from + 1) * kIndexSize) {
            SetError(kErrCorrupt);
            return false;
        }
        for (std::size_t i = 0; i + kIndexSize <= got; i += kIndexSize)
            ahead_.push_back(DecodeRecord(raw + i));
        ahead_first_ = from;
    }
    std::size_t i = record - ahead_first_;
    *out = ahead_[i];
    if (next_offset && i + 1 < ahead_.size()) *next_offset = ahead_[i + 1].offset;
    return true;
}

// Needs a session and a record below count(). A record still in the file gets only its new hash
// noted, which spares loading the index.
void SquishIndex::SetHash(std::uint32_t record, std::uint32_t hash) {
    if (record >= first_) {
        records_[record - first_].hash = hash;
        dirty_from_ = std::min(dirty_from_, record);
    } else {
        hashes_[record] = hash;
    }
}

void SquishIndex::Append(const IndexRecord& record) {
    // Taken before the push, count() is the number the new record gets.
    dirty_from_ = std::min(dirty_from_, count());
    records_.push_back(record);
}

bool SquishIndex::Remove(std::uint32_t record) {
    if (record >= count() || !LoadAll()) {
        SetError(kErrCorrupt);
        return false;
    }
    // LoadAll has set first_ to 0, so the record number is the position. Later records move down
    // by one and must all be rewritten: removing 3 of 10 leaves 3 to 8 to write.
    records_.erase(records_.begin() + record);
    dirty_from_ = std::min(dirty_from_, record);
    removed_ = true;
    return true;
}

// Builds the full list aside, so a failed read leaves the session as it was.
bool SquishIndex::LoadAll() {
    if (first_ == 0) return true;
    std::vector<IndexRecord> all(static_cast<std::size_t>(first_) + records_.size());
    if (!ReadRecords(0, first_, all.data())) return false;
    std::copy(records_.begin(), records_.end(), all.begin() + first_);
    for (const auto& [record, hash] : hashes_) {
        all[record].hash = hash;
        dirty_from_ = std::min(dirty_from_, record);
    }
    // The hashes are now in the records. Left here, they would be written under their old numbers
    // after a Remove.
    hashes_.clear();
    records_.swap(all);
    first_ = 0;
    return true;
}

bool SquishIndex::Write() {
    for (const auto& [record, hash] : hashes_) {
        unsigned char raw[4];
        platform::PutLe32(raw, hash);
        if (!platform::WriteAt(fd_, raw, 4, static_cast<long long>(record) * kIndexSize + 8)) return false;
    }
    // True when nothing is marked, and also when only the last record was removed; Cut then does
    // the rest.
    if (dirty_from_ >= count()) return true;
    std::uint32_t records = count() - dirty_from_;
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::min(records, kPieceRecords)) * kIndexSize);
    for (std::uint32_t done = 0; done < records;) {
        std::uint32_t n = std::min(kPieceRecords, records - done);
        std::uint32_t from = dirty_from_ + done;
        // dirty_from_ is never below first_ once marked, so the position cannot wrap.
        for (std::uint32_t i = 0; i < n; ++i)
            EncodeRecord(records_[from - first_ + i], raw.data() + i * kIndexSize);
        if (!platform::WriteAt(fd_, raw.data(), static_cast<std::size_t>(n) * kIndexSize,
                               static_cast<long long>(from) * kIndexSize))
            return false;
        done += n;
    }
    return true;
}

// Write does not shorten the file, so after a removal the old last records would remain past
// count().
bool SquishIndex::Cut() {
    return !removed_ || platform::TruncateDescriptor(fd_, static_cast<long long>(count()) * kIndexSize);
}

}  // namespace detail
}  // namespace msgapi
