// Kind 8: opening and creating a JAM area, what the handle knows of it and
// when it reads it again, the lock and its session, publishing, closing
// (see jam_area.h for the whole JAM side of the library).
//
// Opening reads the base header and the whole index and fails with
// kErrCorrupt when the header file is no JAM header file or the index
// cannot be read. The lock is an fcntl lock on the first byte of .jhr,
// refused (kErrNoLock) to a handle while another handle of this process
// holds it; the session it opens publishes its changes when the lock is
// released or the area is closed, and a failed publication is reported
// there (kErrNoSpace). Closing flushes every file that was written to disk.
#include "msgapi/jam_area.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "platform/bytes.h"

namespace msgapi {
namespace detail {

namespace {

// New headers and texts collected before they go to their file in one write.
constexpr std::size_t kTailLimit = 256 * 1024;
// Records read or written with one call at most (512 KB).
constexpr std::uint32_t kPieceRecords = 65536;
// The largest index the library takes (512 MB): far more messages than any
// area holds, and a bound on the memory a damaged index can claim.
constexpr std::uint64_t kMaxRecords = 1u << 26;

using Identity = std::pair<unsigned long long, unsigned long long>;
// The header files (device, inode) that a handle of this process holds
// locked, and the descriptors of closed handles of those files, kept open
// until the lock is released.
std::set<Identity> g_locked;
std::map<Identity, std::vector<int>> g_parked;

std::uint64_t g_writes = 0;

}  // namespace

void JamWrote() { ++g_writes; }
std::uint64_t JamWrites() { return g_writes; }

// ---- The files ----

std::size_t JamFile::Read(void* out, std::size_t size, std::uint64_t offset) const {
    if (offset >= end) return 0;
    if (size > end - offset) size = static_cast<std::size_t>(end - offset);
    auto* p = static_cast<unsigned char*>(out);
    std::size_t got = 0;
    if (offset < tail_start_) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail_start_ - offset));
        got = platform::ReadAt(fd.get(), p, want, static_cast<long long>(offset));
        if (got < want) return got;
    }
    if (offset + size > tail_start_) {
        std::uint64_t from = std::max(offset, tail_start_);
        std::memcpy(p + (from - offset), tail_.data() + (from - tail_start_),
                    static_cast<std::size_t>(offset + size - from));
        got = size;
    }
    return got;
}

bool JamFile::WriteAt(const void* data, std::size_t size, std::uint64_t offset) {
    JamWrote();
    dirty = true;
    const auto* p = static_cast<const unsigned char*>(data);
    if (offset < tail_start_) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, tail_start_ - offset));
        if (!platform::WriteAt(fd.get(), p, n, static_cast<long long>(offset))) {
            SetError(kErrNoSpace);
            return false;
        }
    }
    if (offset + size > tail_start_) {
        std::uint64_t from = std::max(offset, tail_start_);
        std::memcpy(tail_.data() + (from - tail_start_), p + (from - offset),
                    static_cast<std::size_t>(offset + size - from));
    }
    return true;
}

bool JamFile::Append(const void* data, std::size_t size, std::uint64_t* offset, const void* more,
                     std::size_t more_size) {
    JamWrote();
    *offset = end;
    const std::size_t whole = size + more_size;
    if (!tail_.empty() && tail_.size() + whole > kTailLimit && !Flush()) return false;
    if (whole > kTailLimit) {
        // One write, so that a kill never leaves the first piece alone.
        std::vector<unsigned char> bytes(static_cast<const unsigned char*>(data),
                                         static_cast<const unsigned char*>(data) + size);
        if (more_size) bytes.insert(bytes.end(), static_cast<const unsigned char*>(more),
                                    static_cast<const unsigned char*>(more) + more_size);
        dirty = true;
        if (!platform::WriteAt(fd.get(), bytes.data(), bytes.size(), static_cast<long long>(end))) {
            SetError(kErrNoSpace);
            return false;
        }
        end += whole;
        tail_start_ = end;
        return true;
    }
    const auto* p = static_cast<const unsigned char*>(data);
    tail_.insert(tail_.end(), p, p + size);
    if (more_size) {
        const auto* q = static_cast<const unsigned char*>(more);
        tail_.insert(tail_.end(), q, q + more_size);
    }
    end += whole;
    return true;
}

bool JamFile::Flush() {
    if (tail_.empty()) return true;
    JamWrote();
    dirty = true;
    bool ok = platform::WriteAt(fd.get(), tail_.data(), tail_.size(), static_cast<long long>(tail_start_));
    tail_.clear();
    tail_start_ = end;
    if (!ok) SetError(kErrNoSpace);
    return ok;
}

bool JamFile::Sync() {
    if (platform::SyncDescriptor(fd.get())) {
        dirty = false;
        return true;
    }
    SetError(kErrNoSpace);
    return false;
}

bool JamFile::Cut(std::uint64_t size) {
    JamWrote();
    tail_.clear();
    end = size;
    tail_start_ = size;
    dirty = true;
    return platform::TruncateDescriptor(fd.get(), static_cast<long long>(size));
}

bool JamFile::Stat(long long* changed_ns) {
    long long size = 0, changed = 0;
    if (!platform::DescriptorState(fd.get(), &size, &changed)) return false;
    end = static_cast<std::uint64_t>(size);
    tail_.clear();
    tail_start_ = end;
    if (changed_ns) *changed_ns = changed;
    return true;
}

// ---- What the handle knows ----

void JamArea::Number() {
    holes_ = false;
    live_.clear();
    for (const JamRecord& r : records_)
        if (!r.live()) holes_ = true;
    if (!holes_) return;
    for (std::uint32_t i = 0; i < records_.size(); ++i)
        if (records_[i].live()) live_.push_back(i);
}

std::uint32_t JamArea::NumberOf(std::uint32_t record) const {
    if (!holes_) return record + 1;
    auto at = std::lower_bound(live_.begin(), live_.end(), record);
    return static_cast<std::uint32_t>(at - live_.begin()) + 1;
}

bool JamArea::ReadBase(unsigned char raw[kJamBaseSize]) {
    if (platform::ReadAt(header_file_.fd.get(), raw, kJamBaseSize, 0) != kJamBaseSize ||
        platform::GetLe32(raw) != kJamSignature) {
        SetError(kErrCorrupt);
        return false;
    }
    return true;
}

// The base header and the whole index, anew.
bool JamArea::Reload() {
    known_ = false;
    unsigned char raw[kJamBaseSize];
    if (!ReadBase(raw)) return false;
    long long changed = 0;
    if (!index_file_.Stat(&changed) || !header_file_.Stat() || !text_file_.Stat()) {
        SetError(kErrCorrupt);
        return false;
    }
    const std::uint64_t count = index_file_.end / kJamRecordSize;
    if (count > kMaxRecords) {
        SetError(kErrCorrupt);
        return false;
    }
    records_.assign(static_cast<std::size_t>(count), JamRecord{});
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceRecords)) *
                                     kJamRecordSize);
    for (std::uint64_t done = 0; done < count;) {
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceRecords, count - done));
        std::size_t bytes = static_cast<std::size_t>(n) * kJamRecordSize;
        if (platform::ReadAt(index_file_.fd.get(), piece.data(), bytes,
                             static_cast<long long>(done * kJamRecordSize)) != bytes) {
            SetError(kErrCorrupt);
            return false;
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            JamRecord& r = records_[static_cast<std::size_t>(done + i)];
            r.crc = platform::GetLe32(piece.data() + i * kJamRecordSize);
            r.offset = platform::GetLe32(piece.data() + i * kJamRecordSize + 4);
        }
        done += n;
    }
    base_.Decode(raw);
    std::memcpy(base_raw_.data(), raw, kJamBaseSize);
    index_size_seen_ = static_cast<long long>(index_file_.end);
    index_changed_seen_ = changed;
    Number();
    known_ = true;
    fresh_ = true;
    ++reloads_;
    return true;
}

// Whether the area is as the handle read it: its base header, and the
// index file's size and time of change (any write of a record changes
// that). The ends of the other files are taken anew.
bool JamArea::Unchanged(bool* same) {
    *same = false;
    unsigned char raw[kJamBaseSize];
    if (!ReadBase(raw)) return false;
    long long changed = 0;
    if (!index_file_.Stat(&changed)) {
        SetError(kErrCorrupt);
        return false;
    }
    if (known_ && std::memcmp(raw, base_raw_.data(), kJamBaseSize) == 0 &&
        static_cast<long long>(index_file_.end) == index_size_seen_ && changed == index_changed_seen_) {
        if (!header_file_.Stat() || !text_file_.Stat()) {
            SetError(kErrCorrupt);
            return false;
        }
        *same = true;
    }
    return true;
}

bool JamArea::Current(bool keep) {
    fresh_ = false;
    if (lock_depth_ > 0 && session_) {
        if (spoiled_) {
            SetError(kErrNoSpace);
            return false;
        }
        return true;
    }
    if (keep && lock_depth_ == 0 && known_) return true;
    bool same = false;
    if (!Unchanged(&same)) return false;
    if (lock_depth_ > 0) {
        // A session starts from the files as they are: the index is read
        // anew when it or the base header changed, and what was read ahead
        // of the headers and texts is read again (another writer may have
        // written a header in its place).
        if (!same && !Reload()) return false;
        header_ahead_.size = 0;
        text_ahead_.size = 0;
        session_ = true;
        changed_ = spoiled_ = appended_ = tidied_ = false;
        published_records_ = static_cast<std::uint32_t>(records_.size());
        published_header_end_ = header_file_.end;
        published_text_end_ = text_file_.end;
        // A session killed after its index records went out left the base
        // header behind them: this session writes it anew when it ends.
        if (writable_ && base_.active != Live()) changed_ = true;
        return true;
    }
    return same || Reload();
}

bool JamArea::CheckWritable() {
    if (!writable_) SetError(kErrAccess);
    return writable_;
}

// ---- The lock and its session ----

bool JamArea::TakeLock() {
    const Identity identity(device_, inode_);
    if (identified_ && !g_locked.insert(identity).second) {
        SetError(kErrNoLock);
        return false;
    }
    if (!platform::LockFirstByte(header_file_.fd.get())) {
        if (identified_) g_locked.erase(identity);
        SetError(kErrNoLock);
        return false;
    }
    return true;
}

bool JamArea::ReleaseLock() {
    bool ok = platform::UnlockFirstByte(header_file_.fd.get());
    if (identified_) {
        const Identity identity(device_, inode_);
        g_locked.erase(identity);
        auto parked = g_parked.find(identity);
        if (parked != g_parked.end()) {
            for (int fd : parked->second) platform::Descriptor closing(fd);
            g_parked.erase(parked);
        }
    }
    return ok;
}

bool JamArea::EndSession() {
    bool ok = true;
    try {
        if (session_ && (changed_ || spoiled_)) ok = Publish();
    } catch (const std::bad_alloc&) {
        SetError(kErrNoMemory);
        Rollback();
        ok = false;
    }
    Forget();
    if (!ok) known_ = false;
    return ok;
}

bool JamArea::WriteRecords(std::uint32_t first, std::uint32_t count) {
    JamWrote();
    index_file_.dirty = true;
    std::vector<unsigned char> raw(static_cast<std::size_t>(std::min(count, kPieceRecords)) * kJamRecordSize);
    for (std::uint32_t done = 0; done < count;) {
        std::uint32_t n = std::min(kPieceRecords, count - done);
        for (std::uint32_t i = 0; i < n; ++i) {
            const JamRecord& r = records_[first + done + i];
            platform::PutLe32(raw.data() + i * kJamRecordSize, r.crc);
            platform::PutLe32(raw.data() + i * kJamRecordSize + 4, r.offset);
        }
        if (!platform::WriteAt(index_file_.fd.get(), raw.data(), static_cast<std::size_t>(n) * kJamRecordSize,
                               static_cast<long long>(first + done) * kJamRecordSize)) {
            SetError(kErrNoSpace);
            return false;
        }
        done += n;
    }
    return true;
}

bool JamArea::WriteBase() {
    unsigned char raw[kJamBaseSize];
    base_.Encode(raw);
    JamWrote();
    header_file_.dirty = true;
    if (!platform::WriteAt(header_file_.fd.get(), raw, kJamBaseSize, 0)) {
        SetError(kErrNoSpace);
        return false;
    }
    std::memcpy(base_raw_.data(), raw, kJamBaseSize);
    if (header_file_.end < kJamBaseSize) header_file_.end = kJamBaseSize;
    return true;
}

// The headers and texts first, flushed to disk, then what points at them:
// the new index records (the only step that can run out of room: it cuts
// the files back and publishes nothing), the changed ones, the marks of
// the deleted headers, and last the base header with its update counter.
bool JamArea::Publish() {
    JamWrote();
    if (spoiled_) {
        Rollback();
        SetError(kErrNoSpace);
        return false;
    }
    bool ok = header_file_.Flush() && text_file_.Flush();
    if (ok && appended_) {
        platform::StartWriteback(text_file_.fd.get());
        platform::StartWriteback(header_file_.fd.get());
        ok = text_file_.Sync() && header_file_.Sync();
    }
    const std::uint32_t count = static_cast<std::uint32_t>(records_.size());
    if (ok && count > published_records_) ok = WriteRecords(published_records_, count - published_records_);
    if (!ok) {
        Rollback();
        SetError(kErrNoSpace);
        return false;
    }
    for (auto at = changed_records_.begin(); ok && at != changed_records_.end();) {
        std::uint32_t first = *at, run = 1;
        for (++at; at != changed_records_.end() && *at == first + run; ++at) ++run;
        ok = WriteRecords(first, run);
    }
    for (std::uint32_t offset : held_deletes_)
        if (ok) ok = MarkDeleted(offset);
    base_.active = Live();
    base_.mod_counter += 1;
    ok = WriteBase() && ok;
    long long changed = 0;
    if (ok && index_file_.Stat(&changed)) {
        index_size_seen_ = static_cast<long long>(index_file_.end);
        index_changed_seen_ = changed;
    } else {
        known_ = false;
    }
    if (!ok) SetError(kErrNoSpace);
    return ok;
}

// Cuts the files back to what the session found, so that nothing of it
// stays past the published ends.
void JamArea::Rollback() {
    header_file_.Cut(published_header_end_);
    text_file_.Cut(published_text_end_);
    index_file_.Cut(static_cast<std::uint64_t>(published_records_) * kJamRecordSize);
    known_ = false;
}

void JamArea::Forget() {
    JamWrote();
    session_ = false;
    changed_ = spoiled_ = appended_ = tidied_ = false;
    changed_records_.clear();
    held_deletes_.clear();
    header_file_.Drop();
    text_file_.Drop();
}

// Cuts off a part of a record at the end of the index and the headers past
// the last one the index points at that a killed session left: those whose
// number no record has yet, or that run past the end of the file. A file
// that holds anything else there is left as it is.
bool JamArea::Tidy() {
    if (tidied_) return true;
    tidied_ = true;
    long long index_size = 0, changed = 0;
    if (platform::DescriptorState(index_file_.fd.get(), &index_size, &changed) &&
        static_cast<std::uint64_t>(index_size) != static_cast<std::uint64_t>(records_.size()) * kJamRecordSize) {
        if (!index_file_.Cut(static_cast<std::uint64_t>(records_.size()) * kJamRecordSize)) {
            SetError(kErrNoSpace);
            return false;
        }
    }
    std::uint64_t end = kJamBaseSize;
    std::uint32_t furthest = 0;
    for (const JamRecord& r : records_)
        if (r.live() && r.offset > furthest) furthest = r.offset;
    unsigned char raw[kJamFixedSize];
    JamFixed fixed;
    if (furthest != 0) {
        if (header_file_.Read(raw, kJamFixedSize, furthest) != kJamFixedSize) return true;
        fixed.Decode(raw);
        if (fixed.signature != kJamSignature) return true;
        end = static_cast<std::uint64_t>(furthest) + kJamFixedSize + fixed.subfield_length;
    }
    const std::uint64_t next_number = static_cast<std::uint64_t>(base_.base_number) + records_.size();
    while (end < header_file_.end) {
        if (header_file_.end - end < kJamFixedSize) break;
        if (header_file_.Read(raw, kJamFixedSize, end) != kJamFixedSize) return true;
        fixed.Decode(raw);
        if (fixed.signature != kJamSignature) return true;
        std::uint64_t next = end + kJamFixedSize + fixed.subfield_length;
        if (fixed.number >= next_number || next > header_file_.end) break;
        end = next;
    }
    if (end < header_file_.end) {
        if (!header_file_.Cut(end)) {
            SetError(kErrNoSpace);
            return false;
        }
        published_header_end_ = end;
    }
    return true;
}

bool JamArea::Close() {
    bool ok = true;
    if (lock_depth_ > 0) ok = EndSession();
    for (JamFile* file : {&text_file_, &header_file_, &index_file_})
        if (file->dirty) platform::StartWriteback(file->fd.get());
    for (JamFile* file : {&text_file_, &header_file_, &index_file_})
        if (file->dirty) ok = file->Sync() && ok;
    if (lock_depth_ > 0) ReleaseLock();
    lock_depth_ = 0;
    // Another handle of this process holds the lock on this header file:
    // closing a descriptor of it now would drop that lock.
    if (identified_ && g_locked.count(Identity(device_, inode_)))
        g_parked[Identity(device_, inode_)].push_back(header_file_.fd.Release());
    return ok;
}

// ---- Opening ----

namespace {

bool OpenFile(JamFile* file, int flags) {
    file->fd.Reset(platform::OpenDescriptor(file->path, flags));
    return file->fd.valid();
}

}  // namespace

Area* OpenJamArea(std::string_view base_path, std::uint16_t mode) {
    auto area = std::make_unique<JamArea>();
    area->kind = kKindJam;
    area->header_file_.path = std::string(base_path) + ".jhr";
    area->text_file_.path = std::string(base_path) + ".jdt";
    area->index_file_.path = std::string(base_path) + ".jdx";

    bool exists = platform::IsRegularFile(area->header_file_.path);
    bool create = mode == kAreaCreate || (mode == kAreaCreateIfMissing && !exists);
    if (!exists && !create) {
        SetError(kErrNoEntry);
        return nullptr;
    }

    if (create) {
        const int flags = O_RDWR | O_CREAT | O_TRUNC;
        if (!OpenFile(&area->header_file_, flags) || !OpenFile(&area->text_file_, flags) ||
            !OpenFile(&area->index_file_, flags)) {
            SetError(errno == EACCES ? kErrAccess : kErrNoEntry);
            return nullptr;
        }
        area->writable_ = true;
        area->identified_ =
            platform::DescriptorIdentity(area->header_file_.fd.get(), &area->device_, &area->inode_);
        area->base_ = JamBase{};
        area->base_.created = JamNow();
        area->base_.mod_counter = 1;
        if (!area->WriteBase()) return nullptr;
        if (!area->Reload()) return nullptr;
        return area.release();
    }

    int flags = O_RDWR;
    if (OpenFile(&area->header_file_, O_RDWR)) {
        area->writable_ = true;
    } else if (OpenFile(&area->header_file_, O_RDONLY)) {
        flags = O_RDONLY;
    } else {
        SetError(errno == ENOENT ? kErrNoEntry : kErrAccess);
        return nullptr;
    }
    for (JamFile* file : {&area->text_file_, &area->index_file_}) {
        if (OpenFile(file, flags)) continue;
        // An area of a header file alone has no messages: its other files
        // are made when the area may be created.
        if (!(area->writable_ && mode == kAreaCreateIfMissing && OpenFile(file, O_RDWR | O_CREAT))) {
            SetError(kErrCorrupt);
            return nullptr;
        }
    }
    area->identified_ = platform::DescriptorIdentity(area->header_file_.fd.get(), &area->device_, &area->inode_);
    if (!area->Reload()) return nullptr;
    return area.release();
}

}  // namespace detail
}  // namespace msgapi
