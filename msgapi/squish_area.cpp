// Kind 2: a Squish area, BASE.sqd (base header and message frames) and
// BASE.sqi (one 12-byte index record per message).
//
// A reader follows the index: message n is index record n-1, read alone at
// (n-1)*12, and its frame is checked (frame id, type, lengths within the
// frame and the file) before anything of it is handed over. A writer works
// under the area lock and keeps the base header, the frame list, the free
// list and the index consistent; the base header is read afresh at the start
// of every change, so several processes can write one area in turn.
//
// Memory is bounded by one message: nothing reads the whole index or data
// file at once; a deletion moves the index records above it in bounded
// pieces, and a free frame is checked against the index the same way
// before anything is written into it.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/files.h"

namespace msgapi {
namespace detail {

namespace {

constexpr std::uint32_t kFrameId = 0xAFAE4453u;
constexpr std::uint32_t kBaseSize = 256;
constexpr std::uint32_t kFrameSize = 28;
constexpr std::uint32_t kIndexSize = 12;
constexpr std::uint16_t kFrameNormal = 0;
constexpr std::uint16_t kFrameFree = 1;
constexpr std::uint32_t kReceivedBit = 0x80000000u;

// Bytes of a message read ahead with its headers when it is opened.
constexpr std::uint32_t kPrefetch = 4096;

// Index records moved at a time when a message is deleted.
constexpr std::uint32_t kShiftRecords = 4096;

struct BaseHeader {
    std::uint16_t length = kBaseSize;
    std::uint16_t reserved = 0;
    std::uint32_t count = 0;
    std::uint32_t highest = 0;
    std::uint32_t skip = 0;
    std::uint32_t high_water = 0;
    std::uint32_t next_uid = 1;
    char name[80] = {};
    std::uint32_t first_frame = 0;
    std::uint32_t last_frame = 0;
    std::uint32_t first_free = 0;
    std::uint32_t last_free = 0;
    std::uint32_t end = kBaseSize;
    std::uint32_t max_messages = 0;
    std::uint16_t keep_days = 0;
    std::uint16_t frame_header_size = kFrameSize;
    unsigned char rest[124] = {};

    void Decode(const unsigned char* p) {
        length = platform::GetLe16(p);
        reserved = platform::GetLe16(p + 2);
        count = platform::GetLe32(p + 4);
        highest = platform::GetLe32(p + 8);
        skip = platform::GetLe32(p + 12);
        high_water = platform::GetLe32(p + 16);
        next_uid = platform::GetLe32(p + 20);
        std::memcpy(name, p + 24, 80);
        first_frame = platform::GetLe32(p + 104);
        last_frame = platform::GetLe32(p + 108);
        first_free = platform::GetLe32(p + 112);
        last_free = platform::GetLe32(p + 116);
        end = platform::GetLe32(p + 120);
        max_messages = platform::GetLe32(p + 124);
        keep_days = platform::GetLe16(p + 128);
        frame_header_size = platform::GetLe16(p + 130);
        std::memcpy(rest, p + 132, 124);
    }

    void Encode(unsigned char* p) const {
        platform::PutLe16(p, length);
        platform::PutLe16(p + 2, reserved);
        platform::PutLe32(p + 4, count);
        platform::PutLe32(p + 8, highest);
        platform::PutLe32(p + 12, skip);
        platform::PutLe32(p + 16, high_water);
        platform::PutLe32(p + 20, next_uid);
        std::memcpy(p + 24, name, 80);
        platform::PutLe32(p + 104, first_frame);
        platform::PutLe32(p + 108, last_frame);
        platform::PutLe32(p + 112, first_free);
        platform::PutLe32(p + 116, last_free);
        platform::PutLe32(p + 120, end);
        platform::PutLe32(p + 124, max_messages);
        platform::PutLe16(p + 128, keep_days);
        platform::PutLe16(p + 130, frame_header_size);
        std::memcpy(p + 132, rest, 124);
    }

    // A frame offset of this header points inside the frame area.
    bool FrameOffsetOk(std::uint32_t offset) const {
        return offset == 0 ||
               (offset >= kBaseSize && static_cast<std::uint64_t>(offset) + kFrameSize <= end);
    }

    bool Plausible() const {
        if (length != kBaseSize || frame_header_size != kFrameSize || end < kBaseSize) return false;
        if (!FrameOffsetOk(first_frame) || !FrameOffsetOk(last_frame) ||
            !FrameOffsetOk(first_free) || !FrameOffsetOk(last_free))
            return false;
        if ((first_frame == 0) != (last_frame == 0)) return false;
        if ((first_free == 0) != (last_free == 0)) return false;
        if (count != 0 && first_frame == 0) return false;
        // Every message needs at least a frame header and a message header.
        if (static_cast<std::uint64_t>(count) * (kFrameSize + kHeaderSize) > end - kBaseSize)
            return false;
        return true;
    }
};

struct FrameHeader {
    std::uint32_t id = kFrameId;
    std::uint32_t next = 0;
    std::uint32_t prev = 0;
    std::uint32_t frame_length = 0;
    std::uint32_t message_length = 0;
    std::uint32_t control_length = 0;
    std::uint16_t type = kFrameNormal;
    std::uint16_t reserved = 0;

    void Decode(const unsigned char* p) {
        id = platform::GetLe32(p);
        next = platform::GetLe32(p + 4);
        prev = platform::GetLe32(p + 8);
        frame_length = platform::GetLe32(p + 12);
        message_length = platform::GetLe32(p + 16);
        control_length = platform::GetLe32(p + 20);
        type = platform::GetLe16(p + 24);
        reserved = platform::GetLe16(p + 26);
    }

    void Encode(unsigned char* p) const {
        platform::PutLe32(p, id);
        platform::PutLe32(p + 4, next);
        platform::PutLe32(p + 8, prev);
        platform::PutLe32(p + 12, frame_length);
        platform::PutLe32(p + 16, message_length);
        platform::PutLe32(p + 20, control_length);
        platform::PutLe16(p + 24, type);
        platform::PutLe16(p + 26, reserved);
    }
};

std::uint32_t IndexHash(const Header& header) {
    std::uint32_t hash = NameHash(header.to, sizeof header.to);
    if (header.attr & kAttrReceived) hash |= kReceivedBit;
    return hash;
}

void EncodeIndex(unsigned char* p, std::uint32_t offset, std::uint32_t uid, std::uint32_t hash) {
    platform::PutLe32(p, offset);
    platform::PutLe32(p + 4, uid);
    platform::PutLe32(p + 8, hash);
}

class SquishArea;

class SquishMessage : public Message {
public:
    explicit SquishMessage(SquishArea* owner) : owner_(owner) {}

    std::uint32_t Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                       char* text, std::uint32_t control_count, char* control) override;
    int Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
              std::uint32_t total_length, std::uint32_t control_length,
              const char* control) override;
    std::uint32_t TextLength() override { return placed_ ? TextRoom() : 0; }
    std::uint32_t ControlLength() override { return placed_ ? frame_.control_length : 0; }

    std::uint32_t TextRoom() const {
        return frame_.message_length - static_cast<std::uint32_t>(kHeaderSize) -
               frame_.control_length;
    }
    std::uint64_t ControlStart() const {
        return static_cast<std::uint64_t>(offset_) + kFrameSize + kHeaderSize;
    }
    std::uint64_t TextStart() const { return ControlStart() + frame_.control_length; }

    SquishArea* owner_;
    bool placed_ = false;          // the message has a frame (existing, or first write done)
    std::uint32_t offset_ = 0;     // frame offset
    FrameHeader frame_;
    unsigned char header_[kHeaderSize] = {};
    std::uint32_t text_position_ = 0;  // where an appending write continues
    // The start of the frame as read when the message was opened (frame
    // header onwards); emptied when the message is written.
    std::vector<unsigned char> prefetch_;

    // Reads bytes of the frame from the read-ahead or the file.
    bool ReadFrameBytes(char* out, std::uint32_t count, std::uint64_t frame_position);
};

class SquishArea : public Area {
public:
    std::string data_path_;
    std::string index_path_;
    platform::Descriptor data_;
    platform::Descriptor index_;
    bool writable_ = false;
    bool dirty_ = false;
    int lock_depth_ = 0;
    BaseHeader base_;
    std::vector<unsigned char> write_buffer_;

    // Takes the lock for one change when the caller does not hold it.
    class Guard {
    public:
        explicit Guard(SquishArea* area) : area_(area) {
            if (area_->lock_depth_ > 0) {
                ok_ = true;
            } else {
                ok_ = platform::LockFirstByte(area_->data_.get());
                taken_ = ok_;
            }
            if (ok_)
                ++area_->lock_depth_;
            else
                SetError(kErrNoLock);
        }
        ~Guard() {
            if (ok_) --area_->lock_depth_;
            if (taken_) platform::UnlockFirstByte(area_->data_.get());
        }
        bool ok() const { return ok_; }

    private:
        SquishArea* area_;
        bool ok_ = false;
        bool taken_ = false;
    };

    // Reads the base header afresh; false (kErrCorrupt) when it is damaged.
    bool ReadBase() {
        unsigned char raw[kBaseSize];
        if (platform::ReadAt(data_.get(), raw, kBaseSize, 0) != kBaseSize) {
            SetError(kErrCorrupt);
            return false;
        }
        BaseHeader fresh;
        fresh.Decode(raw);
        if (!fresh.Plausible()) {
            SetError(kErrCorrupt);
            return false;
        }
        base_ = fresh;
        return true;
    }

    bool WriteBase() {
        unsigned char raw[kBaseSize];
        base_.Encode(raw);
        return Written(platform::WriteAt(data_.get(), raw, kBaseSize, 0));
    }

    bool Written(bool ok) {
        dirty_ = true;
        if (!ok) SetError(kErrNoSpace);
        return ok;
    }

    bool CheckWritable() {
        if (!writable_) SetError(kErrAccess);
        return writable_;
    }

    // Reads and checks a frame header: the frame id, and the frame within
    // the end of the frame area.
    bool ReadFrame(std::uint32_t offset, FrameHeader* frame) {
        if (offset < kBaseSize || static_cast<std::uint64_t>(offset) + kFrameSize > base_.end) {
            SetError(kErrCorrupt);
            return false;
        }
        unsigned char raw[kFrameSize];
        if (platform::ReadAt(data_.get(), raw, kFrameSize, offset) != kFrameSize) {
            SetError(kErrCorrupt);
            return false;
        }
        frame->Decode(raw);
        if (frame->id != kFrameId ||
            static_cast<std::uint64_t>(offset) + kFrameSize + frame->frame_length > base_.end) {
            SetError(kErrCorrupt);
            return false;
        }
        return true;
    }

    // The message list runs in message order: the frame of message n is the
    // one its index record points at, and there is none (0) for the numbers
    // 0 and count + 1. A link that says otherwise is damage, and a change
    // that followed it could write into bytes of a message.
    bool IsMessageFrame(std::uint32_t n, std::uint32_t offset) {
        std::uint32_t expected = 0;
        if (n >= 1 && n <= base_.count && !ReadIndex(n - 1, &expected, nullptr)) return false;
        if (expected != offset) {
            SetError(kErrCorrupt);
            return false;
        }
        return true;
    }

    // The end of a list: none, or a frame of this type with no next frame.
    bool IsListEnd(std::uint32_t offset, std::uint16_t type) {
        if (offset == 0) return true;
        FrameHeader frame;
        if (!ReadFrame(offset, &frame) || frame.type != type || frame.next != 0) {
            SetError(kErrCorrupt);
            return false;
        }
        return true;
    }

    // A neighbour of the frame at offset in its list (its previous frame, or
    // its next): a frame of this type that links back to offset, or none
    // when offset is that end of the list (list_end: the first frame of
    // the list for a previous, the last for a next). A link that does not
    // agree with the list is damage, and nothing may be unlinked along it.
    bool IsNeighbour(std::uint32_t neighbour, bool previous, std::uint32_t offset,
                     std::uint16_t type, std::uint32_t list_end) {
        bool ok;
        if (neighbour == 0) {
            ok = list_end == offset;
        } else {
            FrameHeader frame;
            ok = ReadFrame(neighbour, &frame) && frame.type == type &&
                 (previous ? frame.next : frame.prev) == offset;
        }
        if (!ok) SetError(kErrCorrupt);
        return ok;
    }

    // Whether bytes [begin, end) of the data file hold part of a message
    // frame the index points at: a frame that starts inside them, or the
    // message frame that starts nearest below them and reaches into them.
    // A free frame found there is damage (bytes that only look like one),
    // and writing into it would overwrite a message. Reads the index in
    // pieces; false (kErrCorrupt) when the index cannot be read.
    bool HoldsMessage(std::uint32_t begin, std::uint64_t end, bool* holds) {
        *holds = false;
        std::uint32_t below = 0;
        std::vector<unsigned char> piece;
        for (std::uint32_t from = 0; from < base_.count;) {
            std::uint32_t records = std::min(kShiftRecords, base_.count - from);
            piece.resize(static_cast<std::size_t>(records) * kIndexSize);
            if (platform::ReadAt(index_.get(), piece.data(), piece.size(),
                                 static_cast<long long>(from) * kIndexSize) != piece.size()) {
                SetError(kErrCorrupt);
                return false;
            }
            for (std::uint32_t r = 0; r < records; ++r) {
                std::uint32_t offset = platform::GetLe32(piece.data() + r * kIndexSize);
                if (offset >= begin && offset < end) {
                    *holds = true;
                    return true;
                }
                if (offset < begin && offset > below) below = offset;
            }
            from += records;
        }
        FrameHeader frame;
        if (below >= kBaseSize && ReadFrame(below, &frame) && frame.type == kFrameNormal &&
            static_cast<std::uint64_t>(below) + kFrameSize + frame.frame_length > begin)
            *holds = true;
        return true;
    }

    bool WriteFrame(std::uint32_t offset, const FrameHeader& frame) {
        unsigned char raw[kFrameSize];
        frame.Encode(raw);
        return Written(platform::WriteAt(data_.get(), raw, kFrameSize, offset));
    }

    // Rewrites one 32-bit link field of a frame header (4: next, 8: previous).
    // Callers check the frame with IsNeighbour or IsListEnd first, before
    // any change, so that a damaged link never makes a write land in
    // another frame's bytes or cut the other messages out of the list.
    bool WriteLink(std::uint32_t offset, std::uint32_t field, std::uint32_t value) {
        unsigned char raw[4];
        platform::PutLe32(raw, value);
        return Written(platform::WriteAt(data_.get(), raw, 4, static_cast<long long>(offset) + field));
    }

    bool ReadIndex(std::uint32_t record, std::uint32_t* offset, std::uint32_t* uid) {
        unsigned char raw[kIndexSize];
        if (platform::ReadAt(index_.get(), raw, kIndexSize,
                             static_cast<long long>(record) * kIndexSize) != kIndexSize) {
            SetError(kErrCorrupt);
            return false;
        }
        *offset = platform::GetLe32(raw);
        if (uid) *uid = platform::GetLe32(raw + 4);
        return true;
    }

    bool WriteIndex(std::uint32_t record, std::uint32_t offset, std::uint32_t uid,
                    std::uint32_t hash) {
        unsigned char raw[kIndexSize];
        EncodeIndex(raw, offset, uid, hash);
        return Written(platform::WriteAt(index_.get(), raw, kIndexSize,
                                         static_cast<long long>(record) * kIndexSize));
    }

    bool WriteHash(std::uint32_t record, std::uint32_t hash) {
        unsigned char raw[4];
        platform::PutLe32(raw, hash);
        return Written(platform::WriteAt(index_.get(), raw, 4,
                                         static_cast<long long>(record) * kIndexSize + 8));
    }

    // The number a special number stands for (0 when there is none).
    std::uint32_t Resolve(std::uint32_t number) const {
        if (number == kMsgCurrent) return current;
        if (number == kMsgPrevious) return current > 0 ? current - 1 : 0;
        if (number == kMsgNext) return current + 1;
        return number;
    }

    std::uint32_t Highest() override {
        if (!ReadBase()) return kFailed;
        return base_.count;
    }
    std::uint32_t Count() override { return Highest(); }

    Message* Open(std::uint16_t mode, std::uint32_t number) override {
        if (mode == kMsgCreate) {
            if (!CheckWritable()) return nullptr;
            return new SquishMessage(this);
        }
        if (mode == kMsgReadWrite && !CheckWritable()) return nullptr;
        std::uint32_t n = Resolve(number);
        if (!ReadBase()) return nullptr;
        if (n == 0 || n > base_.count) {
            SetError(kErrNoEntry);
            return nullptr;
        }
        auto* message = new SquishMessage(this);
        if (!Load(n, message)) {
            delete message;
            return nullptr;
        }
        message->number = n;
        current = n;
        return message;
    }

    // Finds message n through its index record and checks its frame. One
    // read takes the frame header, the message header and, for a message
    // of a few kilobytes, the whole message.
    bool Load(std::uint32_t n, SquishMessage* message) {
        std::uint32_t offset = 0;
        if (!ReadIndex(n - 1, &offset, nullptr)) return false;
        if (offset < kBaseSize ||
            static_cast<std::uint64_t>(offset) + kFrameSize + kHeaderSize > base_.end) {
            SetError(kErrBadMessage);
            return false;
        }
        std::vector<unsigned char>& raw = message->prefetch_;
        std::uint64_t want = std::min<std::uint64_t>(kFrameSize + kHeaderSize + kPrefetch,
                                                     static_cast<std::uint64_t>(base_.end) - offset);
        raw.resize(static_cast<std::size_t>(want));
        std::size_t got = platform::ReadAt(data_.get(), raw.data(), raw.size(), offset);
        raw.resize(got);
        if (got < kFrameSize + kHeaderSize) {
            SetError(kErrBadMessage);
            return false;
        }
        FrameHeader frame;
        frame.Decode(raw.data());
        std::uint64_t frame_end = static_cast<std::uint64_t>(offset) + kFrameSize + frame.frame_length;
        if (frame.id != kFrameId || frame.type != kFrameNormal ||
            frame.message_length > frame.frame_length ||
            static_cast<std::uint64_t>(frame.control_length) + kHeaderSize > frame.message_length ||
            frame_end > base_.end) {
            SetError(kErrBadMessage);
            return false;
        }
        // The message's last byte must be in the file: a cut file is found
        // here, not in the middle of a read.
        std::uint64_t message_size = static_cast<std::uint64_t>(kFrameSize) + frame.message_length;
        if (got >= message_size) {
            raw.resize(static_cast<std::size_t>(message_size));
        } else {
            unsigned char last;
            if (platform::ReadAt(data_.get(), &last, 1,
                                 static_cast<long long>(offset + message_size - 1)) != 1) {
                SetError(kErrBadMessage);
                return false;
            }
        }
        message->placed_ = true;
        message->offset_ = offset;
        message->frame_ = frame;
        std::memcpy(message->header_, raw.data() + kFrameSize, kHeaderSize);
        return true;
    }

    // Places a new message: a free frame large enough or a new frame at the
    // end, linked last; unique id, index record and base header.
    bool Place(SquishMessage* message, const Header* header, const char* text,
               std::uint32_t text_length, std::uint32_t total_length,
               std::uint32_t control_length, const char* control) {
        if (total_length < text_length) total_length = text_length;
        std::uint64_t needed64 =
            static_cast<std::uint64_t>(kHeaderSize) + control_length + total_length;
        if (needed64 > 0x7FFFFFFFu) {
            SetError(kErrTooBig);
            return false;
        }
        const auto needed = static_cast<std::uint32_t>(needed64);

        Guard guard(this);
        if (!guard.ok()) return false;
        if (!ReadBase()) return false;
        if (!IsListEnd(base_.last_frame, kFrameNormal) ||
            !IsMessageFrame(base_.count, base_.last_frame))
            return false;

        // A free frame that is large enough, unlinked from the free list.
        std::uint32_t offset = 0;
        FrameHeader frame;
        std::uint64_t steps = (static_cast<std::uint64_t>(base_.end) - kBaseSize) / kFrameSize + 1;
        for (std::uint32_t at = base_.first_free; at != 0 && steps > 0; --steps) {
            FrameHeader candidate;
            if (!ReadFrame(at, &candidate) || candidate.type != kFrameFree) {
                SetError(kErrCorrupt);
                return false;
            }
            if (candidate.frame_length >= needed) {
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
                offset = at;
                frame = candidate;
                break;
            }
            at = candidate.next;
        }
        // A reused frame leaves the end of the file as it is; the area must
        // still have room for a frame and a header per message (as a reader
        // checks), else its message count is damaged and one more message
        // would make the whole area unreadable.
        if (offset != 0 && (static_cast<std::uint64_t>(base_.count) + 1) * (kFrameSize + kHeaderSize) >
                               base_.end - kBaseSize) {
            SetError(kErrCorrupt);
            return false;
        }
        if (offset != 0) {
            if (frame.prev != 0) {
                if (!WriteLink(frame.prev, 4, frame.next)) return false;
            } else {
                base_.first_free = frame.next;
            }
            if (frame.next != 0) {
                if (!WriteLink(frame.next, 8, frame.prev)) return false;
            } else {
                base_.last_free = frame.prev;
            }
        } else {
            std::uint64_t end = static_cast<std::uint64_t>(base_.end) + kFrameSize + needed;
            if (end > 0xFFFFFFFFu) {
                SetError(kErrTooBig);
                return false;
            }
            offset = base_.end;
            frame.frame_length = needed;
            base_.end = static_cast<std::uint32_t>(end);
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

        // The frame and the whole message in one write (the buffer is the
        // area's, kept between writes, so it grows to the largest message).
        std::vector<unsigned char>& buffer = write_buffer_;
        buffer.resize(kFrameSize + needed);
        std::size_t used = kFrameSize + kHeaderSize + control_length + text_length;
        std::memset(buffer.data() + used, 0, buffer.size() - used);
        frame.Encode(buffer.data());
        EncodeHeader(h, buffer.data() + kFrameSize);
        if (control_length) std::memcpy(buffer.data() + kFrameSize + kHeaderSize, control, control_length);
        if (text_length)
            std::memcpy(buffer.data() + kFrameSize + kHeaderSize + control_length, text, text_length);
        if (!Written(platform::WriteAt(data_.get(), buffer.data(), buffer.size(), offset))) return false;

        if (base_.last_frame != 0) {
            if (!WriteLink(base_.last_frame, 4, offset)) return false;
        } else {
            base_.first_frame = offset;
        }
        base_.last_frame = offset;

        if (!WriteIndex(base_.count, offset, h.unique_id, IndexHash(h))) return false;
        base_.count += 1;
        base_.highest = base_.count;
        if (!WriteBase()) return false;

        message->placed_ = true;
        message->offset_ = offset;
        message->frame_ = frame;
        EncodeHeader(h, message->header_);
        message->number = base_.count;
        message->text_position_ = text_length;
        current = base_.count;
        return true;
    }

    // Rewrites the header of a placed message in place, and its index hash.
    bool RewriteHeader(SquishMessage* message, const Header& header) {
        Guard guard(this);
        if (!guard.ok()) return false;
        if (!ReadBase()) return false;
        std::uint32_t record = 0;
        if (!FindRecord(message, &record)) return false;
        unsigned char raw[kHeaderSize];
        EncodeHeader(header, raw);
        if (!Written(platform::WriteAt(data_.get(), raw, kHeaderSize,
                                       static_cast<long long>(message->offset_) + kFrameSize)))
            return false;
        if (!WriteHash(record, IndexHash(header))) return false;
        std::memcpy(message->header_, raw, kHeaderSize);
        return true;
    }

    // The index record of a placed message: its number's record, or, when
    // another writer deleted messages below it since, the record that still
    // points at its frame (searched downwards from its old number).
    bool FindRecord(SquishMessage* message, std::uint32_t* record) {
        std::uint32_t n = std::min(message->number, base_.count);
        for (std::uint32_t r = n; r > 0; --r) {
            std::uint32_t offset = 0;
            if (!ReadIndex(r - 1, &offset, nullptr)) return false;
            if (offset == message->offset_) {
                *record = r - 1;
                message->number = r;
                return true;
            }
        }
        SetError(kErrBadMessage);
        return false;
    }

    int Kill(std::uint32_t number) override {
        if (!CheckWritable()) return -1;
        std::uint32_t n = Resolve(number);
        Guard guard(this);
        if (!guard.ok()) return -1;
        if (!ReadBase()) return -1;
        if (n == 0 || n > base_.count) {
            SetError(kErrNoEntry);
            return -1;
        }
        std::uint32_t offset = 0;
        if (!ReadIndex(n - 1, &offset, nullptr)) return -1;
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
        if (base_.last_free != 0 &&
            !HoldsMessage(base_.last_free, static_cast<std::uint64_t>(base_.last_free) + kFrameSize, &holds))
            return -1;
        if (holds) {
            SetError(kErrCorrupt);
            return -1;
        }

        // Out of the message list.
        if (frame.prev != 0) {
            if (!WriteLink(frame.prev, 4, frame.next)) return -1;
        } else {
            base_.first_frame = frame.next;
        }
        if (frame.next != 0) {
            if (!WriteLink(frame.next, 8, frame.prev)) return -1;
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
        if (!WriteFrame(offset, freed)) return -1;
        if (base_.last_free != 0) {
            if (!WriteLink(base_.last_free, 4, offset)) return -1;
        } else {
            base_.first_free = offset;
        }
        base_.last_free = offset;

        // The index records above move down by one, a piece at a time; the
        // last record becomes a blank one.
        std::vector<unsigned char> piece;
        for (std::uint32_t from = n; from < base_.count;) {
            std::uint32_t records = std::min(kShiftRecords, base_.count - from);
            piece.resize(static_cast<std::size_t>(records) * kIndexSize);
            if (platform::ReadAt(index_.get(), piece.data(), piece.size(),
                                 static_cast<long long>(from) * kIndexSize) != piece.size()) {
                SetError(kErrCorrupt);
                return -1;
            }
            if (!Written(platform::WriteAt(index_.get(), piece.data(), piece.size(),
                                           static_cast<long long>(from - 1) * kIndexSize)))
                return -1;
            from += records;
        }
        if (!WriteIndex(base_.count - 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu)) return -1;

        base_.count -= 1;
        base_.highest = base_.count;
        if (!WriteBase()) return -1;
        if (current > n) current -= 1;
        return 0;
    }

    int Lock() override {
        if (lock_depth_ == 0 && !platform::LockFirstByte(data_.get())) {
            SetError(kErrNoLock);
            return -1;
        }
        ++lock_depth_;
        return 0;
    }

    int Unlock() override {
        if (lock_depth_ == 0) {
            SetError(kErrNoLock);
            return -1;
        }
        if (--lock_depth_ == 0 && !platform::UnlockFirstByte(data_.get())) {
            SetError(kErrNoLock);
            return -1;
        }
        return 0;
    }

    bool Close() override {
        bool ok = true;
        if (dirty_) {
            ok = platform::SyncDescriptor(data_.get()) && ok;
            ok = platform::SyncDescriptor(index_.get()) && ok;
        }
        if (lock_depth_ > 0) platform::UnlockFirstByte(data_.get());
        lock_depth_ = 0;
        return ok;
    }
};

std::uint32_t SquishMessage::Read(Header* header, std::uint32_t text_offset,
                                  std::uint32_t text_count, char* text,
                                  std::uint32_t control_count, char* control) {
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
        if (!ReadFrameBytes(text, n, kFrameSize + kHeaderSize + frame_.control_length +
                                         static_cast<std::uint64_t>(text_offset))) {
            SetError(kErrBadMessage);
            return kFailed;
        }
        done = n;
    }
    return done;
}

bool SquishMessage::ReadFrameBytes(char* out, std::uint32_t count, std::uint64_t frame_position) {
    if (frame_position + count <= prefetch_.size()) {
        std::memcpy(out, prefetch_.data() + frame_position, count);
        return true;
    }
    if (platform::ReadAt(owner_->data_.get(), out, count,
                         static_cast<long long>(offset_ + frame_position)) != count) {
        SetError(kErrBadMessage);
        return false;
    }
    return true;
}

int SquishMessage::Write(bool append, const Header* header, const char* text,
                         std::uint32_t text_length, std::uint32_t total_length,
                         std::uint32_t control_length, const char* control) {
    SquishArea* area = owner_;
    prefetch_.clear();
    if (!placed_) {
        // The first write of a new message fixes its size and places it.
        return area->Place(this, header, text, text_length, total_length, control_length, control)
                   ? 0
                   : -1;
    }
    SquishArea::Guard guard(area);
    if (!guard.ok()) return -1;
    if (header) {
        Header h = *header;
        if (mode == kMsgCreate) {
            // A message created here keeps the unique id it was given.
            Header placed;
            DecodeHeader(header_, &placed);
            h.unique_id = placed.unique_id;
            h.attr |= kAttrUniqueIdValid;
        }
        if (!area->RewriteHeader(this, h)) return -1;
    }
    if (control_length) {
        if (control_length > frame_.control_length) {
            SetError(kErrTooBig);
            return -1;
        }
        if (!area->Written(platform::WriteAt(area->data_.get(), control, control_length,
                                             static_cast<long long>(ControlStart()))))
            return -1;
    }
    if (text_length) {
        std::uint32_t at = append ? text_position_ : 0;
        if (static_cast<std::uint64_t>(at) + text_length > TextRoom()) {
            SetError(kErrTooBig);
            return -1;
        }
        if (!area->Written(platform::WriteAt(area->data_.get(), text, text_length,
                                             static_cast<long long>(TextStart() + at))))
            return -1;
        text_position_ = at + text_length;
    }
    return 0;
}

void FreshBase(BaseHeader* base) { *base = BaseHeader{}; }

}  // namespace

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
            area->index_.Reset(platform::OpenDescriptor(area->index_path_, O_RDWR | O_CREAT | O_TRUNC));
        if (!area->data_.valid() || !area->index_.valid()) {
            SetError(errno == EACCES ? kErrAccess : kErrNoEntry);
            return nullptr;
        }
        area->writable_ = true;
        FreshBase(&area->base_);
        if (!area->WriteBase()) return nullptr;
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
    area->index_.Reset(platform::OpenDescriptor(area->index_path_, area->writable_ ? O_RDWR : O_RDONLY));
    if (!area->index_.valid() && area->writable_ && area->base_.count == 0 &&
        mode == kAreaCreateIfMissing) {
        area->index_.Reset(platform::OpenDescriptor(area->index_path_, O_RDWR | O_CREAT));
    }
    if (!area->index_.valid()) {
        SetError(kErrCorrupt);
        return nullptr;
    }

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
