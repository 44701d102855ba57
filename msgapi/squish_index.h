// The index of a Squish area (BASE.sqi): one 12-byte record per message, in
// message order (frame offset, unique id, to-name hash with the received
// bit).
//
// Outside a lock session records are read from the file a block at a time
// and kept until the area sees its base header change (DropAhead): a writer
// that moves records changes the base header too (the number of messages,
// the next unique id). In a session (Begin .. End) the index is kept in memory: the
// records the session adds or changes live here, the records it only reads
// come from the file until a change needs them all (a deletion, a search
// over every frame), and then all of them are read at once. Nothing goes to
// the file before Write, which the area calls when the session ends, so
// another process reads the index as it was until then. Cut leaves the file
// with exactly one record per message. Failures return false: kErrCorrupt
// when the file holds fewer records than asked for, and a failed write
// leaves errno to the caller.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace msgapi {
namespace detail {

inline constexpr std::uint32_t kIndexSize = 12;
inline constexpr std::uint32_t kReceivedBit = 0x80000000u;

struct IndexRecord {
    std::uint32_t offset = 0;
    std::uint32_t uid = 0;
    std::uint32_t hash = 0;
};

class SquishIndex {
public:
    void Attach(int fd) { fd_ = fd; }
    // Forgets the records read ahead outside a session.
    void DropAhead() { ahead_.clear(); }

    // Starts a session over `count` records on file; End forgets it and
    // everything it changed.
    void Begin(std::uint32_t count);
    void End();
    bool held() const { return held_; }
    // The number of records of the session.
    std::uint32_t count() const { return first_ + static_cast<std::uint32_t>(records_.size()); }

    // Record `record`; in a session also the offset of the record after it
    // when that is at hand (else 0), so that a reader can tell how long a
    // frame probably is without another call.
    bool Get(std::uint32_t record, IndexRecord* out, std::uint32_t* next_offset = nullptr);

    // Changes, in a session only.
    void SetHash(std::uint32_t record, std::uint32_t hash);
    void Append(const IndexRecord& record);
    bool Remove(std::uint32_t record);

    // Reads every record of the session into memory; All() is valid after.
    bool LoadAll();
    const std::vector<IndexRecord>& All() const { return records_; }

    // Writes what the session changed; Cut then cuts the file after the
    // session's last record when the session removed records. False with
    // errno on a failed write.
    bool Write();
    bool Cut();

private:
    bool ReadRecords(std::uint32_t from, std::uint32_t records, IndexRecord* out);
    bool GetAhead(std::uint32_t record, IndexRecord* out, std::uint32_t* next_offset);

    int fd_ = -1;
    bool held_ = false;
    std::uint32_t first_ = 0;  // records_[i] is record first_ + i
    std::vector<IndexRecord> records_;
    std::map<std::uint32_t, std::uint32_t> hashes_;  // changed hashes of records below first_
    std::uint32_t dirty_from_ = 0xFFFFFFFFu;         // lowest changed record in records_
    bool removed_ = false;
    // Outside a session: records read ahead, ahead_[i] is record ahead_first_ + i.
    std::uint32_t ahead_first_ = 0;
    std::vector<IndexRecord> ahead_;
};

}  // namespace detail
}  // namespace msgapi
