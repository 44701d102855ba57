// Kind 2: opening a Squish area, its lock and lock session, closing it (see
// squish_area.h for the whole Squish side of the library).
//
// Opening checks that the base header agrees with the files (its end of
// file within the data file, an index record per message) and fails with
// kErrCorrupt otherwise. The lock is an fcntl lock on the first byte of the
// data file, refused (kErrNoLock) to a handle while another handle of this
// process holds it; the session it opens publishes its changes when the
// lock is released or the area is closed, and a failed publication is
// reported there (kErrNoSpace). Closing flushes both files to disk when
// anything was written.
#include "msgapi/squish_area.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>

namespace msgapi {
namespace detail {

namespace {

// The data files (device, inode) that a handle of this process holds locked.
std::set<std::pair<unsigned long long, unsigned long long>> g_locked;

}  // namespace

bool SquishArea::TakeLock() {
    const auto identity = std::make_pair(device_, inode_);
    if (identified_ && !g_locked.insert(identity).second) {
        SetError(kErrNoLock);
        return false;
    }
    if (!platform::LockFirstByte(data_.get())) {
        if (identified_) g_locked.erase(identity);
        SetError(kErrNoLock);
        return false;
    }
    return true;
}

bool SquishArea::ReleaseLock() {
    if (identified_) g_locked.erase(std::make_pair(device_, inode_));
    return platform::UnlockFirstByte(data_.get());
}

bool SquishArea::Current(bool keep) {
    if (lock_depth_ > 0 && session_) {
        if (spoiled_) {
            SetError(kErrNoSpace);
            return false;
        }
        return true;
    }
    if (keep && lock_depth_ == 0) return true;
    if (!ReadBase()) return false;
    if (lock_depth_ > 0) {
        // Bytes past the published end of file are frames of a session that
        // never published (its program was killed): nothing points at them,
        // and they go before this session appends frames of its own.
        long long size = 0;
        if (writable_ && platform::FileSize(data_path_, &size) &&
            size > static_cast<long long>(base_.end)) {
            WroteData();
            platform::TruncateDescriptor(data_.get(), base_.end);
        }
        index_.Begin(base_.count);
        published_ = base_;
        session_ = true;
    }
    return true;
}

bool SquishArea::CheckWritable() {
    if (!writable_) SetError(kErrAccess);
    return writable_;
}

bool SquishArea::EndSession() {
    bool ok = true;
    try {
        if (session_ && (changed_ || spoiled_)) ok = Publish();
    } catch (const std::bad_alloc&) {
        SetError(kErrNoMemory);
        ok = false;
    }
    Forget();
    return ok;
}

// The frames first, flushed to disk, then what points at them: the index,
// the base header, and the index cut after its last record. A spoiled
// session publishes nothing; the new frames it wrote after the end of the
// area are cut off again.
bool SquishArea::Publish() {
    WroteData();
    if (spoiled_) {
        platform::TruncateDescriptor(data_.get(), published_.end);
        SetError(kErrNoSpace);
        return false;
    }
    bool frames = frames_ || !tail_.empty() || !held_frames_.empty();
    bool ok = FlushTail(false);
    for (const auto& [offset, raw] : held_frames_) {
        if (!ok) break;
        ok = platform::WriteAt(data_.get(), raw.data(), raw.size(), offset);
    }
    dirty_ = true;
    if (ok && frames) ok = platform::SyncDescriptor(data_.get());
    unsigned char before[kBaseSize], after[kBaseSize];
    published_.Encode(before);
    base_.Encode(after);
    bool base = std::memcmp(before, after, kBaseSize) != 0;
    ok = ok && index_.Write() && (!base || WriteBase());
    if (!ok) {
        // The frames, the index or the base header did not reach the files
        // (a full disk): the area stays as it was published, without the
        // frames appended after its end or index records past its count.
        platform::TruncateDescriptor(data_.get(), published_.end);
        platform::TruncateDescriptor(index_file_.get(),
                                     static_cast<long long>(published_.count) * kIndexSize);
        SetError(kErrNoSpace);
        return false;
    }
    ok = index_.Cut();
    if (!ok) SetError(kErrNoSpace);
    return ok;
}

void SquishArea::Forget() {
    // What ReadData laid over the file (new frames, held frame headers) goes.
    WroteData();
    session_ = false;
    changed_ = false;
    spoiled_ = false;
    frames_ = false;
    index_.End();
    tail_.clear();
    tail_start_ = tail_last_ = 0;
    held_frames_.clear();
    freed_.clear();
}

bool SquishArea::Close() {
    bool ok = true;
    if (lock_depth_ > 0) ok = EndSession();
    if (dirty_) {
        ok = platform::SyncDescriptor(data_.get()) && ok;
        ok = platform::SyncDescriptor(index_file_.get()) && ok;
    }
    if (lock_depth_ > 0) ReleaseLock();
    lock_depth_ = 0;
    return ok;
}

Area* OpenSquishArea(std::string_view base_path, std::uint16_t mode) {
    auto area = std::make_unique<SquishArea>();
    area->kind = kKindSquish;
    area->data_path_ = std::string(base_path) + ".sqd";
    area->index_path_ = std::string(base_path) + ".sqi";

    bool exists = platform::IsRegularFile(area->data_path_);
    bool create = mode == kAreaCreate || (mode == kAreaCreateIfMissing && !exists);
    if (!exists && !create) {
        SetError(kErrNoEntry);
        return nullptr;
    }

    if (create) {
        area->data_.Reset(platform::OpenDescriptor(area->data_path_, O_RDWR | O_CREAT | O_TRUNC));
        if (area->data_.valid())
            area->index_file_.Reset(platform::OpenDescriptor(area->index_path_, O_RDWR | O_CREAT | O_TRUNC));
        if (!area->data_.valid() || !area->index_file_.valid()) {
            SetError(errno == EACCES ? kErrAccess : kErrNoEntry);
            return nullptr;
        }
        area->index_.Attach(area->index_file_.get());
        area->identified_ = platform::DescriptorIdentity(area->data_.get(), &area->device_, &area->inode_);
        area->writable_ = true;
        area->base_ = BaseHeader{};
        area->dirty_ = true;
        if (!area->WriteBase()) {
            SetError(kErrNoSpace);
            return nullptr;
        }
        return area.release();
    }

    area->data_.Reset(platform::OpenDescriptor(area->data_path_, O_RDWR));
    if (area->data_.valid()) {
        area->writable_ = true;
    } else {
        area->data_.Reset(platform::OpenDescriptor(area->data_path_, O_RDONLY));
        if (!area->data_.valid()) {
            SetError(errno == ENOENT ? kErrNoEntry : kErrAccess);
            return nullptr;
        }
    }
    if (!area->ReadBase()) return nullptr;
    area->identified_ = platform::DescriptorIdentity(area->data_.get(), &area->device_, &area->inode_);
    area->index_file_.Reset(platform::OpenDescriptor(area->index_path_, area->writable_ ? O_RDWR : O_RDONLY));
    if (!area->index_file_.valid() && area->writable_ && area->base_.count == 0 &&
        mode == kAreaCreateIfMissing) {
        area->index_file_.Reset(platform::OpenDescriptor(area->index_path_, O_RDWR | O_CREAT));
    }
    if (!area->index_file_.valid()) {
        SetError(kErrCorrupt);
        return nullptr;
    }
    area->index_.Attach(area->index_file_.get());

    // The base header must agree with the files: its end of file within the
    // data file, one index record per message.
    long long data_size = 0, index_size = 0;
    if (!platform::FileSize(area->data_path_, &data_size) ||
        !platform::FileSize(area->index_path_, &index_size) ||
        static_cast<long long>(area->base_.end) > data_size ||
        static_cast<long long>(area->base_.count) * kIndexSize > index_size) {
        SetError(kErrCorrupt);
        return nullptr;
    }
    return area.release();
}

}  // namespace detail
}  // namespace msgapi
