// Squish messages: opening one through its index record, reading it (with
// the read-ahead of a walk), placing a new one (in a free frame or at the
// end), writing a header or text back, and deleting one (see squish_area.h
// for the area, its read-ahead and its lock session).
//
// A message that is not what its index record and frame say does not open
// (kErrBadMessage); a change whose list links or index do not agree stops
// before it writes (kErrCorrupt). A message handle that wants to write
// again finds its frame afresh first, by frame offset and unique id, so
// that a message another writer deleted, or whose frame it gave to a new
// message, is never written over (kErrBadMessage).
#include <algorithm>
#include <cstring>
#include <memory>

#include "msgapi/squish_area.h"

namespace msgapi {
namespace detail {

namespace {

// Bytes of a message read with its headers when it is opened out of a walk
// and nothing tells how long its frame is.
constexpr std::uint32_t kPrefetch = 4096;
// The read-ahead: the most read with one call, the block a long walk reads.
constexpr std::uint32_t kAheadSize = 128 * 1024;

}  // namespace

std::uint32_t IndexHash(const Header& header) {
    std::uint32_t hash = NameHash(header.to, sizeof header.to);
    if (header.attr & kAttrReceived) hash |= kReceivedBit;
    return hash;
}

// A walk starts here: the next message opened is read from the file.
std::uint32_t SquishArea::Highest() {
    walk_last_ = 0;
    if (!Current()) return kFailed;
    return base_.count;
}

Message* SquishArea::Open(std::uint16_t mode, std::uint32_t number) {
    if (mode == kMsgCreate) {
        if (!CheckWritable()) return nullptr;
        return new SquishMessage(this);
    }
    if (mode == kMsgReadWrite && !CheckWritable()) return nullptr;
    std::uint32_t n = ResolveNumber(number, current);
    // A step of a walk that the read-ahead may serve keeps the base header
    // it was read with; one that must go to the file reads it again.
    const bool step = walk_last_ != 0 && (n == walk_last_ + 1 || n + 1 == walk_last_);
    bool keep = step && AheadCurrent();
    auto message = std::make_unique<SquishMessage>(this);
    for (;; keep = false) {
        if (!Current(keep)) return nullptr;
        if (n == 0 || n > base_.count) {
            if (keep) continue;  // past the end as it was: the area may have grown since
            SetError(kErrNoEntry);
            return nullptr;
        }
        int loaded = Load(n, message.get(), keep);
        if (loaded == 0) return nullptr;
        if (loaded > 0) break;
    }
    message->number = n;
    current = n;
    walk_last_ = n;
    return message.release();
}

bool SquishArea::AheadCurrent() const {
    return ahead_size_ != 0 && ahead_writes_ == DataWrites() && ahead_base_ == base_changes_;
}

bool SquishArea::AheadHolds(std::uint64_t offset, std::uint64_t size) const {
    return AheadCurrent() && offset >= ahead_start_ && offset + size <= ahead_start_ + ahead_size_;
}

std::size_t SquishArea::ReadMessageData(void* out, std::size_t size, std::uint64_t offset) {
    if (AheadHolds(offset, size)) {
        std::memcpy(out, ahead_.get() + (offset - ahead_start_), size);
        return size;
    }
    return ReadData(out, size, offset);
}

// Finds message n through its index record and checks its frame: its
// frame header and message header. A step of a walk (the number after or
// before the one opened last) takes them from the read-ahead when the
// message lies in it whole, else reads a block of the file from the frame
// on (backwards: up to the frame after it), growing from the message's own
// frame to 128 KB as the walk goes on. A message opened out of a walk is
// always read from the file, as far as the next frame's offset tells (the
// usual case), or a little further than its headers when nothing does.
int SquishArea::Load(std::uint32_t n, SquishMessage* message, bool only_ahead) {
    IndexRecord record;
    std::uint32_t next = 0;
    if (!index_.Get(n - 1, &record, &next)) return 0;
    const std::uint32_t offset = record.offset;
    if (offset < kBaseSize || static_cast<std::uint64_t>(offset) + kFrameSize + kHeaderSize > base_.end) {
        SetError(kErrBadMessage);
        return 0;
    }
    const std::uint64_t heads = kFrameSize + kHeaderSize;
    const bool forward = walk_last_ != 0 && n == walk_last_ + 1;
    const bool backward = walk_last_ != 0 && n + 1 == walk_last_;
    FrameHeader frame;
    bool whole = false;  // a step of a walk, and the whole message lies in the read-ahead
    if ((forward || backward) && AheadHolds(offset, heads)) {
        frame.Decode(ahead_.get() + (offset - ahead_start_));
        whole = frame.message_length <= frame.frame_length &&
                AheadHolds(offset, kFrameSize + static_cast<std::uint64_t>(frame.message_length));
    }
    if (!whole) {
        if (only_ahead) return -1;
        // The message's own frame, as far as the next frame's offset tells.
        std::uint64_t want = heads + kPrefetch;
        if (n == base_.count)
            want = static_cast<std::uint64_t>(base_.end) - offset;
        else if (next > offset)
            want = std::max<std::uint64_t>(next - offset, heads);
        // A walk that goes on where its block ends reads twice as much the
        // next time, up to the whole block; one whose block a write spoilt
        // (a walk that writes as it goes), or whose next frame lies
        // elsewhere in the file, starts again from the message alone.
        const bool adjoins =
            AheadCurrent() && offset <= ahead_start_ + ahead_size_ && offset + want >= ahead_start_;
        if ((forward || backward) && adjoins) want = std::max(want, 2 * ahead_asked_);
        want = std::min<std::uint64_t>(want, kAheadSize);
        std::uint64_t start = offset;
        if (backward) {
            // The block ends where the message after it begins, and holds
            // at least this message's headers.
            const std::uint64_t until = next > offset ? next : offset + want;
            const std::uint64_t lowest =
                std::max<std::uint64_t>(kBaseSize, offset + heads > want ? offset + heads - want : 0);
            start = until > want ? until - want : 0;
            start = std::min<std::uint64_t>(std::max(start, lowest), offset);
        }
        ahead_asked_ = want;
        want = std::min<std::uint64_t>(want, static_cast<std::uint64_t>(base_.end) - start);
        if (!ahead_) ahead_ = std::make_unique<unsigned char[]>(kAheadSize);
        ahead_size_ = 0;
        std::size_t got = ReadData(ahead_.get(), static_cast<std::size_t>(want), start);
        ahead_start_ = start;
        ahead_size_ = got;
        ahead_writes_ = DataWrites();
        ahead_base_ = base_changes_;
        if (!AheadHolds(offset, heads)) {
            SetError(kErrBadMessage);
            return 0;
        }
        frame.Decode(ahead_.get() + (offset - ahead_start_));
    }
    std::uint64_t frame_end = static_cast<std::uint64_t>(offset) + kFrameSize + frame.frame_length;
    if (frame.id != kFrameId || frame.type != kFrameNormal || frame.message_length > frame.frame_length ||
        static_cast<std::uint64_t>(frame.control_length) + kHeaderSize > frame.message_length ||
        frame_end > base_.end) {
        SetError(kErrBadMessage);
        return 0;
    }
    // The message's last byte must be in the file: a cut file is found
    // here, not in the middle of a read.
    std::uint64_t message_size = static_cast<std::uint64_t>(kFrameSize) + frame.message_length;
    if (!AheadHolds(offset, message_size)) {
        unsigned char last;
        if (ReadData(&last, 1, offset + message_size - 1) != 1) {
            SetError(kErrBadMessage);
            return 0;
        }
    }
    message->placed_ = true;
    message->offset_ = offset;
    message->uid_ = record.uid;
    message->frame_ = frame;
    std::memcpy(message->header_, ahead_.get() + (offset - ahead_start_) + kFrameSize, kHeaderSize);
    return 1;
}

// The first free frame on the free list that holds `needed` bytes; not one
// this session freed, which the published index still points at. Its
// offset and frame header, or offset 0 when there is none. False (the
// error set) when the free list or the frame's neighbours are damaged.
bool SquishArea::FindFreeFrame(std::uint32_t needed, std::uint32_t* offset, FrameHeader* frame) {
    *offset = 0;
    std::uint64_t steps = (static_cast<std::uint64_t>(base_.end) - kBaseSize) / kFrameSize + 1;
    for (std::uint32_t at = base_.first_free; at != 0 && steps > 0; --steps) {
        FrameHeader candidate;
        if (!ReadFrame(at, &candidate) || candidate.type != kFrameFree) {
            SetError(kErrCorrupt);
            return false;
        }
        if (candidate.frame_length >= needed && freed_.count(at) == 0) {
            // The frame and the neighbours whose links change.
            bool holds = false, prev_holds = false, next_holds = false;
            if (!IsNeighbour(candidate.prev, true, at, kFrameFree, base_.first_free) ||
                !IsNeighbour(candidate.next, false, at, kFrameFree, base_.last_free) ||
                !HoldsMessage(at, static_cast<std::uint64_t>(at) + kFrameSize + candidate.frame_length,
                              &holds) ||
                (candidate.prev != 0 &&
                 !HoldsMessage(candidate.prev, static_cast<std::uint64_t>(candidate.prev) + kFrameSize,
                               &prev_holds)) ||
                (candidate.next != 0 &&
                 !HoldsMessage(candidate.next, static_cast<std::uint64_t>(candidate.next) + kFrameSize,
                               &next_holds)))
                return false;
            if (holds || prev_holds || next_holds) {
                SetError(kErrCorrupt);
                return false;
            }
            *offset = at;
            *frame = candidate;
            return true;
        }
        at = candidate.next;
    }
    return true;
}

// Places a new message: a free frame large enough or a new frame at the
// end, linked last; unique id, index record and base header.
bool SquishArea::Place(SquishMessage* message, const Header* header, const char* text,
                       std::uint32_t text_length, std::uint32_t total_length, std::uint32_t control_length,
                       const char* control) {
    if (total_length < text_length) total_length = text_length;
    std::uint64_t needed64 = static_cast<std::uint64_t>(kHeaderSize) + control_length + total_length;
    if (needed64 > 0x7FFFFFFFu) {
        SetError(kErrTooBig);
        return false;
    }
    const auto needed = static_cast<std::uint32_t>(needed64);

    Guard guard(this);
    if (!guard.ok() || !Current()) return false;
    if (!IsListEnd(base_.last_frame, kFrameNormal) || !IsMessageFrame(base_.count, base_.last_frame))
        return false;

    // A free frame that is large enough, or none (offset 0).
    std::uint32_t offset = 0;
    FrameHeader frame;
    if (!FindFreeFrame(needed, &offset, &frame)) return false;
    // A reused frame leaves the end of the file as it is; the area must
    // still have room for a frame and a header per message (as a reader
    // checks), else its message count is damaged and one more message would
    // make the whole area unreadable.
    if (offset != 0 &&
        (static_cast<std::uint64_t>(base_.count) + 1) * (kFrameSize + kHeaderSize) > base_.end - kBaseSize) {
        SetError(kErrCorrupt);
        return false;
    }
    if (offset == 0 && static_cast<std::uint64_t>(base_.end) + kFrameSize + needed > 0xFFFFFFFFu) {
        SetError(kErrTooBig);
        return false;
    }
    // The message's bytes: into the session's buffer of new frames at the
    // end, or, for a reused frame, into the area's own buffer.
    const bool at_end = offset == 0;
    unsigned char* bytes;
    if (at_end) {
        offset = base_.end;
        frame.frame_length = needed;
        bytes = TailFrame(offset, kFrameSize + needed);
    } else {
        write_buffer_.resize(kFrameSize + needed);
        bytes = write_buffer_.data();
    }
    if (bytes == nullptr) return false;

    Change change(this);
    if (at_end) {
        base_.end += kFrameSize + needed;
    } else {
        if (frame.prev != 0) {
            if (!WriteLink(frame.prev, kNextField, frame.next)) return false;
        } else {
            base_.first_free = frame.next;
        }
        if (frame.next != 0) {
            if (!WriteLink(frame.next, kPrevField, frame.prev)) return false;
        } else {
            base_.last_free = frame.prev;
        }
    }
    frame.id = kFrameId;
    frame.type = kFrameNormal;
    frame.reserved = 0;
    frame.prev = base_.last_frame;
    frame.next = 0;
    frame.message_length = needed;
    frame.control_length = control_length;

    Header h = header ? *header : Header{};
    h.unique_id = base_.next_uid;
    h.attr |= kAttrUniqueIdValid;
    base_.next_uid += 1;

    // Frame header, message header, control information and text together.
    std::size_t used = kFrameSize + kHeaderSize + control_length + text_length;
    std::memset(bytes + used, 0, kFrameSize + needed - used);
    frame.Encode(bytes);
    EncodeHeader(h, bytes + kFrameSize);
    if (control_length) std::memcpy(bytes + kFrameSize + kHeaderSize, control, control_length);
    if (text_length) std::memcpy(bytes + kFrameSize + kHeaderSize + control_length, text, text_length);
    if (!at_end) {
        // A reused frame: the message goes into the file now (the published
        // area does not use these bytes), its frame header when the session
        // ends.
        if (!WriteData(bytes + kFrameSize, needed, static_cast<std::uint64_t>(offset) + kFrameSize) ||
            !HoldFrame(offset, frame))
            return false;
    }

    if (base_.last_frame != 0) {
        if (!WriteLink(base_.last_frame, kNextField, offset)) return false;
    } else {
        base_.first_frame = offset;
    }
    base_.last_frame = offset;
    index_.Append({offset, h.unique_id, IndexHash(h)});
    base_.count += 1;
    base_.highest = base_.count;
    change.Done();

    message->placed_ = true;
    message->offset_ = offset;
    message->uid_ = h.unique_id;
    message->frame_ = frame;
    EncodeHeader(h, message->header_);
    message->number = base_.count;
    message->text_position_ = text_length;
    current = base_.count;
    return guard.Finish();
}

// The index record of a placed message: its number's record, or, when
// another writer deleted messages below it since, the record that still
// points at its frame (searched downwards from its old number). The record
// must carry the message's unique id and the frame its lengths: a frame
// that was freed and given to another message is not this one.
bool SquishArea::FindRecord(SquishMessage* message, std::uint32_t* record) {
    std::uint32_t n = std::min(message->number, base_.count);
    for (std::uint32_t r = n; r > 0; --r) {
        IndexRecord found;
        if (!index_.Get(r - 1, &found)) return false;
        if (found.offset != message->offset_) continue;
        FrameHeader frame;
        if (found.uid != message->uid_ || !ReadFrame(found.offset, &frame) || frame.type != kFrameNormal ||
            frame.message_length != message->frame_.message_length ||
            frame.control_length != message->frame_.control_length)
            break;
        *record = r - 1;
        message->number = r;
        return true;
    }
    SetError(kErrBadMessage);
    return false;
}

// Rewrites the header of a placed message in place, and its index hash.
bool SquishArea::RewriteHeader(SquishMessage* message, std::uint32_t record, const Header& header) {
    unsigned char raw[kHeaderSize];
    EncodeHeader(header, raw);
    if (!WriteData(raw, kHeaderSize, static_cast<std::uint64_t>(message->offset_) + kFrameSize)) return false;
    changed_ = true;
    index_.SetHash(record, IndexHash(header));
    std::memcpy(message->header_, raw, kHeaderSize);
    return true;
}

int SquishArea::Kill(std::uint32_t number) {
    if (!CheckWritable()) return -1;
    std::uint32_t n = ResolveNumber(number, current);
    Guard guard(this);
    if (!guard.ok() || !Current()) return -1;
    if (n == 0 || n > base_.count) {
        SetError(kErrNoEntry);
        return -1;
    }
    IndexRecord record;
    if (!index_.Get(n - 1, &record)) return -1;
    const std::uint32_t offset = record.offset;
    FrameHeader frame;
    if (!ReadFrame(offset, &frame) || frame.type != kFrameNormal) {
        SetError(kErrBadMessage);
        return -1;
    }
    if (!IsMessageFrame(n - 1, frame.prev) || !IsMessageFrame(n + 1, frame.next) ||
        !IsNeighbour(frame.prev, true, offset, kFrameNormal, base_.first_frame) ||
        !IsNeighbour(frame.next, false, offset, kFrameNormal, base_.last_frame) ||
        !IsListEnd(base_.last_free, kFrameFree))
        return -1;
    bool holds = false;
    if (!index_.LoadAll() ||
        (base_.last_free != 0 &&
         !HoldsMessage(base_.last_free, static_cast<std::uint64_t>(base_.last_free) + kFrameSize, &holds)))
        return -1;
    if (holds) {
        SetError(kErrCorrupt);
        return -1;
    }

    Change change(this);
    // Out of the message list.
    if (frame.prev != 0) {
        if (!WriteLink(frame.prev, kNextField, frame.next)) return -1;
    } else {
        base_.first_frame = frame.next;
    }
    if (frame.next != 0) {
        if (!WriteLink(frame.next, kPrevField, frame.prev)) return -1;
    } else {
        base_.last_frame = frame.prev;
    }

    // Onto the end of the free list.
    FrameHeader freed = frame;
    freed.type = kFrameFree;
    freed.prev = base_.last_free;
    freed.next = 0;
    freed.message_length = 0;
    freed.control_length = 0;
    if (!HoldFrame(offset, freed)) return -1;
    if (base_.last_free != 0) {
        if (!WriteLink(base_.last_free, kNextField, offset)) return -1;
    } else {
        base_.first_free = offset;
    }
    base_.last_free = offset;
    freed_.insert(offset);

    // The records above move down by one; the index is cut after the last
    // when the session ends.
    if (!index_.Remove(n - 1)) return -1;
    base_.count -= 1;
    base_.highest = base_.count;
    change.Done();
    if (current > n) current -= 1;
    return guard.Finish() ? 0 : -1;
}

std::uint32_t SquishMessage::Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                                  char* text, std::uint32_t control_count, char* control) {
    if (!placed_) {
        SetError(kErrBadArgument);
        return kFailed;
    }
    if (header) DecodeHeader(header_, header);
    if (control && control_count) {
        std::uint32_t n = std::min(control_count, frame_.control_length);
        if (n && !ReadFrameBytes(control, n, kFrameSize + kHeaderSize)) {
            SetError(kErrBadMessage);
            return kFailed;
        }
    }
    std::uint32_t done = 0;
    if (text && text_count && text_offset < TextRoom()) {
        std::uint32_t n = std::min(text_count, TextRoom() - text_offset);
        if (!ReadFrameBytes(
                text, n,
                kFrameSize + kHeaderSize + frame_.control_length + static_cast<std::uint64_t>(text_offset))) {
            SetError(kErrBadMessage);
            return kFailed;
        }
        done = n;
    }
    return done;
}

bool SquishMessage::ReadFrameBytes(char* out, std::uint32_t count, std::uint64_t frame_position) {
    if (owner_->ReadMessageData(out, count, offset_ + frame_position) != count) {
        SetError(kErrBadMessage);
        return false;
    }
    return true;
}

int SquishMessage::Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
                         std::uint32_t total_length, std::uint32_t control_length, const char* control) {
    SquishArea* area = owner_;
    if (!placed_) {
        // The first write of a new message fixes its size and places it.
        return area->Place(this, header, text, text_length, total_length, control_length, control) ? 0 : -1;
    }
    std::uint32_t at = append ? text_position_ : 0;
    if (control_length > frame_.control_length ||
        (text_length && static_cast<std::uint64_t>(at) + text_length > TextRoom())) {
        SetError(kErrTooBig);
        return -1;
    }
    SquishArea::Guard guard(area);
    if (!guard.ok() || !area->Current()) return -1;
    std::uint32_t record = 0;
    if (!area->FindRecord(this, &record)) return -1;
    if (header) {
        Header h = *header;
        if (mode == kMsgCreate) {
            // A message created here keeps the unique id it was given.
            Header placed;
            DecodeHeader(header_, &placed);
            h.unique_id = placed.unique_id;
            h.attr |= kAttrUniqueIdValid;
        }
        if (!area->RewriteHeader(this, record, h)) return -1;
    }
    if (control_length && !area->WriteData(control, control_length, ControlStart())) return -1;
    if (text_length) {
        if (!area->WriteData(text, text_length, TextStart() + at)) return -1;
        text_position_ = at + text_length;
    }
    return guard.Finish() ? 0 : -1;
}

}  // namespace detail
}  // namespace msgapi
