// Squish base header and frames: their on-disk form, the data file as a
// lock session has it (the file under the frames the session holds back),
// and the checks a change makes of the frame lists before it follows them.
// Every change to what ReadData returns is counted (WroteData), so that a
// read-ahead made before it is not used again.
//
// Reads never go past what the base header calls the end of the frame area;
// a frame that does not check out is kErrCorrupt (a link of a list) and
// stops the change before anything is written.
#include <algorithm>
#include <cstring>

#include "msgapi/squish_area.h"
#include "platform/bytes.h"

namespace msgapi {
namespace detail {

namespace {

// New frames collected before they go to the file in one write.
constexpr std::size_t kTailLimit = 256 * 1024;

std::uint64_t g_data_writes = 0;

}  // namespace

void WroteData() { ++g_data_writes; }
std::uint64_t DataWrites() { return g_data_writes; }

void BaseHeader::Decode(const unsigned char* p) {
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

void BaseHeader::Encode(unsigned char* p) const {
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

bool BaseHeader::FrameOffsetOk(std::uint32_t offset) const {
    return offset == 0 || (offset >= kBaseSize && static_cast<std::uint64_t>(offset) + kFrameSize <= end);
}

bool BaseHeader::Plausible() const {
    if (length != kBaseSize || frame_header_size != kFrameSize || end < kBaseSize) return false;
    if (!FrameOffsetOk(first_frame) || !FrameOffsetOk(last_frame) || !FrameOffsetOk(first_free) ||
        !FrameOffsetOk(last_free))
        return false;
    if ((first_frame == 0) != (last_frame == 0)) return false;
    if ((first_free == 0) != (last_free == 0)) return false;
    if (count != 0 && first_frame == 0) return false;
    // Every message needs at least a frame header and a message header.
    if (static_cast<std::uint64_t>(count) * (kFrameSize + kHeaderSize) > end - kBaseSize) return false;
    return true;
}

void FrameHeader::Decode(const unsigned char* p) {
    id = platform::GetLe32(p);
    next = platform::GetLe32(p + 4);
    prev = platform::GetLe32(p + 8);
    frame_length = platform::GetLe32(p + 12);
    message_length = platform::GetLe32(p + 16);
    control_length = platform::GetLe32(p + 20);
    type = platform::GetLe16(p + 24);
    reserved = platform::GetLe16(p + 26);
}

void FrameHeader::Encode(unsigned char* p) const {
    platform::PutLe32(p, id);
    platform::PutLe32(p + 4, next);
    platform::PutLe32(p + 8, prev);
    platform::PutLe32(p + 12, frame_length);
    platform::PutLe32(p + 16, message_length);
    platform::PutLe32(p + 20, control_length);
    platform::PutLe16(p + 24, type);
    platform::PutLe16(p + 26, reserved);
}

bool SquishArea::ReadBase() {
    unsigned char raw[kBaseSize];
    if (platform::ReadAt(data_.get(), raw, kBaseSize, 0) != kBaseSize) {
        SetError(kErrCorrupt);
        return false;
    }
    // Records read ahead from the index hold while the base header stays.
    if (std::memcmp(raw, base_raw_.data(), kBaseSize) != 0) {
        index_.DropAhead();
        ++base_changes_;
        std::memcpy(base_raw_.data(), raw, kBaseSize);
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

bool SquishArea::WriteBase() {
    unsigned char raw[kBaseSize];
    base_.Encode(raw);
    dirty_ = true;
    WroteData();
    return platform::WriteAt(data_.get(), raw, kBaseSize, 0);
}

std::size_t SquishArea::ReadData(void* out, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(out);
    const std::uint64_t end = offset + size;
    const std::uint64_t tail_end = tail_start_ + static_cast<std::uint64_t>(tail_.size());
    if (!tail_.empty() && offset >= tail_start_ && end <= tail_end) {
        std::memcpy(p, tail_.data() + (offset - tail_start_), size);
        return size;
    }
    std::size_t got = platform::ReadAt(data_.get(), p, size, static_cast<long long>(offset));
    if (!tail_.empty() && offset < tail_end && tail_start_ < end) {
        std::uint64_t from = std::max<std::uint64_t>(offset, tail_start_), to = std::min(end, tail_end);
        std::memcpy(p + (from - offset), tail_.data() + (from - tail_start_), to - from);
        if (from <= offset + got) got = std::max<std::size_t>(got, to - offset);
    }
    auto held = held_frames_.lower_bound(
        offset >= kFrameSize ? static_cast<std::uint32_t>(offset - kFrameSize + 1) : 0);
    for (; held != held_frames_.end() && held->first < offset + got; ++held) {
        std::uint64_t from = std::max<std::uint64_t>(offset, held->first);
        std::uint64_t to =
            std::min<std::uint64_t>(offset + got, static_cast<std::uint64_t>(held->first) + kFrameSize);
        if (from < to)
            std::memcpy(p + (from - offset), held->second.data() + (from - held->first), to - from);
    }
    return got;
}

bool SquishArea::WriteData(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* p = static_cast<const unsigned char*>(data);
    const std::uint64_t end = offset + size;
    const std::uint64_t tail_end = tail_start_ + static_cast<std::uint64_t>(tail_.size());
    WroteData();
    if (!tail_.empty() && offset < tail_end && tail_start_ < end) {
        if (offset >= tail_start_ && end <= tail_end) {
            std::memcpy(tail_.data() + (offset - tail_start_), p, size);
            return true;
        }
        if (!FlushTail(false)) return false;
    }
    // Bytes that lie over a held frame header (only in a damaged area)
    // change it as well, so that the session does not write them back.
    auto held = held_frames_.lower_bound(
        offset >= kFrameSize ? static_cast<std::uint32_t>(offset - kFrameSize + 1) : 0);
    for (; held != held_frames_.end() && held->first < end; ++held) {
        std::uint64_t from = std::max<std::uint64_t>(offset, held->first);
        std::uint64_t to = std::min<std::uint64_t>(end, static_cast<std::uint64_t>(held->first) + kFrameSize);
        if (from < to)
            std::memcpy(held->second.data() + (from - held->first), p + (from - offset), to - from);
    }
    dirty_ = true;
    if (!platform::WriteAt(data_.get(), p, size, static_cast<long long>(offset))) {
        SetError(kErrNoSpace);
        return false;
    }
    return true;
}

unsigned char* SquishArea::TailFrame(std::uint32_t offset, std::size_t size) {
    const std::uint64_t tail_end = tail_start_ + static_cast<std::uint64_t>(tail_.size());
    WroteData();
    if (!tail_.empty() && (offset != tail_end || tail_.size() >= kTailLimit)) {
        // The last frame stays when the new one follows it: its next link
        // is about to change.
        if (!FlushTail(offset == tail_end)) return nullptr;
    }
    if (tail_.empty()) tail_start_ = offset;
    std::size_t at = tail_.size();
    tail_.resize(at + size);
    tail_last_ = offset;
    return tail_.data() + at;
}

bool SquishArea::FlushTail(bool keep_last) {
    if (tail_.empty()) return true;
    std::size_t keep = keep_last ? tail_.size() - (tail_last_ - tail_start_) : 0;
    std::size_t write = tail_.size() - keep;
    if (write == 0) return true;
    dirty_ = true;
    frames_ = true;
    WroteData();
    if (!platform::WriteAt(data_.get(), tail_.data(), write, tail_start_)) {
        spoiled_ = true;
        SetError(kErrNoSpace);
        return false;
    }
    std::memmove(tail_.data(), tail_.data() + write, keep);
    tail_.resize(keep);
    tail_start_ += static_cast<std::uint32_t>(write);
    return true;
}

bool SquishArea::ReadFrame(std::uint32_t offset, FrameHeader* frame) {
    if (offset < kBaseSize || static_cast<std::uint64_t>(offset) + kFrameSize > base_.end) {
        SetError(kErrCorrupt);
        return false;
    }
    unsigned char raw[kFrameSize];
    if (ReadData(raw, kFrameSize, offset) != kFrameSize) {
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

bool SquishArea::PatchFrame(std::uint32_t offset, std::uint32_t at, const unsigned char* bytes,
                            std::size_t size) {
    const std::uint64_t tail_end = tail_start_ + static_cast<std::uint64_t>(tail_.size());
    const std::uint64_t frame_end = static_cast<std::uint64_t>(offset) + kFrameSize;
    WroteData();
    if (!tail_.empty() && offset >= tail_start_ && frame_end <= tail_end) {
        std::memcpy(tail_.data() + (offset - tail_start_) + at, bytes, size);
        return true;
    }
    if (!tail_.empty() && offset < tail_end && tail_start_ < frame_end && !FlushTail(false)) return false;
    auto held = held_frames_.find(offset);
    if (held == held_frames_.end()) {
        std::array<unsigned char, kFrameSize> raw;
        if (ReadData(raw.data(), kFrameSize, offset) != kFrameSize) {
            SetError(kErrCorrupt);
            return false;
        }
        held = held_frames_.emplace(offset, raw).first;
    }
    std::memcpy(held->second.data() + at, bytes, size);
    return true;
}

bool SquishArea::HoldFrame(std::uint32_t offset, const FrameHeader& frame) {
    unsigned char raw[kFrameSize];
    frame.Encode(raw);
    return PatchFrame(offset, 0, raw, kFrameSize);
}

bool SquishArea::WriteLink(std::uint32_t offset, std::uint32_t field, std::uint32_t value) {
    unsigned char raw[4];
    platform::PutLe32(raw, value);
    return PatchFrame(offset, field, raw, 4);
}

// The message list runs in message order: the frame of message n is the
// one its index record points at, and there is none (0) for the numbers 0
// and count + 1. A link that says otherwise is damage, and a change that
// followed it could write into bytes of a message.
bool SquishArea::IsMessageFrame(std::uint32_t n, std::uint32_t offset) {
    IndexRecord record;
    if (n >= 1 && n <= base_.count && !index_.Get(n - 1, &record)) return false;
    std::uint32_t expected = n >= 1 && n <= base_.count ? record.offset : 0;
    if (expected != offset) {
        SetError(kErrCorrupt);
        return false;
    }
    return true;
}

// The end of a list: none, or a frame of this type with no next frame.
bool SquishArea::IsListEnd(std::uint32_t offset, std::uint16_t type) {
    if (offset == 0) return true;
    FrameHeader frame;
    if (!ReadFrame(offset, &frame) || frame.type != type || frame.next != 0) {
        SetError(kErrCorrupt);
        return false;
    }
    return true;
}

// A neighbour of the frame at offset in its list (its previous frame, or its
// next): a frame of this type that links back to offset, or none when
// offset is that end of the list (list_end: the first frame of the list for
// a previous, the last for a next). A link that does not agree with the
// list is damage, and nothing may be unlinked along it.
bool SquishArea::IsNeighbour(std::uint32_t neighbour, bool previous, std::uint32_t offset, std::uint16_t type,
                             std::uint32_t list_end) {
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

// Whether bytes [begin, end) of the data file hold part of a message frame
// the index points at: a frame that starts inside them, or the message
// frame that starts nearest below them and reaches into them. A free frame
// found there is damage (bytes that only look like one), and writing into
// it would overwrite a message. Needs the whole index in memory; false
// (kErrCorrupt) when it cannot be read.
bool SquishArea::HoldsMessage(std::uint32_t begin, std::uint64_t end, bool* holds) {
    *holds = false;
    if (!index_.LoadAll()) return false;
    std::uint32_t below = 0;
    for (const IndexRecord& record : index_.All()) {
        if (record.offset >= begin && record.offset < end) {
            *holds = true;
            return true;
        }
        if (record.offset < begin && record.offset > below) below = record.offset;
    }
    FrameHeader frame;
    if (below >= kBaseSize && ReadFrame(below, &frame) && frame.type == kFrameNormal &&
        static_cast<std::uint64_t>(below) + kFrameSize + frame.frame_length > begin)
        *holds = true;
    return true;
}

}  // namespace detail
}  // namespace msgapi
