// JAM messages: opening one through its index record (with the read-ahead
// of a walk), reading it, writing a new one, writing a header, text or
// control block back, and deleting one (see jam_area.h for the area, its
// read-ahead and its lock session).
//
// A header that is not what its index record says (no JAM header, deleted,
// subfields past its end, text past the text file) does not open
// (kErrBadMessage). A message handle that writes again checks first that
// its index record still points at its header and that the header is
// still the one it read, so that a message another writer deleted or wrote
// anew is never written over (kErrBadMessage).
#include <algorithm>
#include <cstring>
#include <memory>

#include "msgapi/jam_area.h"
#include "platform/bytes.h"

namespace msgapi {
namespace detail {

namespace {

// The read-ahead: the most read with one call, and the first block of a walk.
constexpr std::size_t kAheadSize = 128 * 1024;
constexpr std::size_t kFirstAhead = 8 * 1024;

}  // namespace

// ---- Reading ----

std::uint32_t JamArea::Highest() {
    walk_last_ = 0;
    if (!Current()) return kFailed;
    return Live();
}

std::uint32_t JamArea::Count() { return Highest(); }

Message* JamArea::Open(std::uint16_t mode, std::uint32_t number) {
    if (mode == kMsgCreate) {
        if (!CheckWritable()) return nullptr;
        auto message = std::make_unique<JamMessage>(this);
        message->created_ = true;
        return message.release();
    }
    if (mode == kMsgReadWrite && !CheckWritable()) return nullptr;
    const std::uint32_t n = ResolveNumber(number, current);
    const bool forward = walk_last_ != 0 && n == walk_last_ + 1;
    const bool step = forward || (walk_last_ != 0 && n + 1 == walk_last_);
    // A step of a walk keeps what the handle knows; past its end, or at a
    // header that is not what the index said, the area is checked again
    // and read anew when it changed (a damaged record alone does not make
    // every open read the whole index).
    bool keep = step;
    bool again = false;
    auto message = std::make_unique<JamMessage>(this);
    for (;;) {
        if (!Current(keep)) return nullptr;
        if (n == 0 || n > Live()) {
            if (keep) {
                keep = false;
                continue;
            }
            SetError(kErrNoEntry);
            return nullptr;
        }
        int loaded = Load(n, message.get(), step);
        if (loaded > 0) break;
        if (loaded == 0) return nullptr;
        if (session_ || again || fresh_) {
            SetError(kErrBadMessage);
            return nullptr;
        }
        again = true;
        keep = false;
    }
    message->number = n;
    message->walk_ = step;
    message->forward_ = !step || forward;
    current = n;
    walk_last_ = n;
    return message.release();
}

bool JamArea::ReadAhead(JamFile* file, JamAhead* ahead, void* out, std::size_t size, std::uint64_t offset,
                        bool step, bool forward) {
    const bool current = ahead->size != 0 && ahead->writes == JamWrites() && ahead->reloads == reloads_;
    if (current && offset >= ahead->start && offset + size <= ahead->start + ahead->size) {
        std::memcpy(out, ahead->bytes.get() + (offset - ahead->start), size);
        return true;
    }
    if (!step || size > kAheadSize / 2) return file->Read(out, size, offset) == size;
    // A block for the walk, twice the last one while the walk goes on
    // beside it.
    std::size_t want = kFirstAhead;
    if (current && offset <= ahead->start + ahead->size + kAheadSize && offset + size + kAheadSize >= ahead->start)
        want = std::min(2 * ahead->asked, kAheadSize);
    want = std::max(want, size);
    std::uint64_t start = offset;
    if (!forward) start = offset + size > want ? offset + size - want : 0;
    if (!ahead->bytes) ahead->bytes = std::make_unique<unsigned char[]>(kAheadSize);
    ahead->size = 0;
    std::size_t got = file->Read(ahead->bytes.get(), want, start);
    ahead->start = start;
    ahead->size = got;
    ahead->asked = want;
    ahead->writes = JamWrites();
    ahead->reloads = reloads_;
    if (offset + size > start + got) return false;
    std::memcpy(out, ahead->bytes.get() + (offset - start), size);
    return true;
}

int JamArea::Load(std::uint32_t n, JamMessage* message, bool step) {
    const std::uint32_t record = RecordOf(n);
    const std::uint64_t offset = records_[record].offset;
    const bool forward = !(walk_last_ != 0 && n + 1 == walk_last_);
    if (offset < kJamBaseSize) {
        SetError(kErrBadMessage);
        return 0;
    }
    // Past the end the handle knows: the files may have grown since.
    if (offset + kJamFixedSize > header_file_.end) return -1;
    unsigned char raw[kJamFixedSize];
    if (!ReadAhead(&header_file_, &header_ahead_, raw, kJamFixedSize, offset, step, forward)) return -1;
    JamFixed fixed;
    fixed.Decode(raw);
    if (fixed.signature != kJamSignature || fixed.revision != kJamRevision || (fixed.attribute & kJamDeleted))
        return -1;
    if (fixed.number != base_.base_number + record && !fresh_ && !session_) return -1;
    if (fixed.subfield_length > kJamMaxSubfields) {
        SetError(kErrBadMessage);
        return 0;
    }
    if (offset + kJamFixedSize + fixed.subfield_length > header_file_.end) return -1;
    std::string subfields(fixed.subfield_length, '\0');
    if (fixed.subfield_length &&
        !ReadAhead(&header_file_, &header_ahead_, subfields.data(), fixed.subfield_length, offset + kJamFixedSize,
                   step, forward))
        return -1;
    const std::uint64_t text_end = static_cast<std::uint64_t>(fixed.text_offset) + fixed.text_length;
    if (text_end > text_file_.end && (session_ || !text_file_.Stat() || text_end > text_file_.end)) {
        SetError(kErrBadMessage);
        return 0;
    }
    if (!message->Adopt(fixed, std::move(subfields))) return 0;
    message->placed_ = true;
    message->record_ = record;
    message->offset_ = static_cast<std::uint32_t>(offset);
    return 1;
}

bool JamMessage::Adopt(const JamFixed& fixed, std::string subfields) {
    Take(fixed, std::move(subfields));
    if (!ParseSubfields(subfield_bytes_, &fields_)) {
        SetError(kErrBadMessage);
        return false;
    }
    parsed_ = true;
    // The lines after the text take at most 10 bytes more than each
    // subfield's data (its prefix and CR), less than twice the stored
    // subfields: worked out exactly only near the limit.
    if (static_cast<std::uint64_t>(fixed_.text_length) + 2 * static_cast<std::uint64_t>(subfield_bytes_.size()) >
            0xFFFFFFFEu &&
        static_cast<std::uint64_t>(fixed_.text_length) + JamTrailerLength(fields_) > 0xFFFFFFFEu) {
        SetError(kErrBadMessage);
        return false;
    }
    return true;
}

void JamMessage::Take(const JamFixed& fixed, std::string subfields) {
    fixed_ = fixed;
    subfield_bytes_ = std::move(subfields);
    parsed_ = false;
    lengths_ = false;
}

const std::vector<JamSubfield>& JamMessage::Fields() {
    if (!parsed_) {
        // Subfields this handle built: they parse.
        ParseSubfields(subfield_bytes_, &fields_);
        parsed_ = true;
    }
    return fields_;
}

std::uint32_t JamMessage::TextLength() {
    if (!placed_) return 0;
    if (!lengths_) {
        control_length_ = JamControlLength(Fields());
        trailer_length_ = JamTrailerLength(Fields());
        lengths_ = true;
    }
    return fixed_.text_length + trailer_length_;
}

std::uint32_t JamMessage::ControlLength() {
    TextLength();
    return placed_ ? control_length_ : 0;
}

std::uint32_t JamMessage::Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count, char* text,
                               std::uint32_t control_count, char* control) {
    if (!placed_) {
        SetError(kErrBadArgument);
        return kFailed;
    }
    if (header) ReadJamHeader(fixed_, Fields(), header);
    if (control && control_count) {
        std::string block = JamControl(Fields());
        std::memcpy(control, block.data(), std::min<std::size_t>(control_count, block.size()));
    }
    // A read of the header alone works out no lengths.
    if (!text || !text_count) return 0;
    const std::uint32_t total = TextLength();
    if (text_offset >= total) return 0;
    const std::uint32_t n = std::min(text_count, total - text_offset);
    std::uint32_t done = 0;
    if (text_offset < fixed_.text_length) {
        done = std::min(n, fixed_.text_length - text_offset);
        if (!owner_->ReadAhead(&owner_->text_file_, &owner_->text_ahead_, text, done,
                               static_cast<std::uint64_t>(fixed_.text_offset) + text_offset, walk_, forward_)) {
            SetError(kErrBadMessage);
            return kFailed;
        }
    }
    if (done < n) {
        std::string trailer = JamTrailer(Fields());
        std::uint32_t from = text_offset + done - fixed_.text_length;
        std::memcpy(text + done, trailer.data() + from, n - done);
    }
    return n;
}

bool JamMessage::WholeText(std::string* out) {
    out->assign(TextLength(), '\0');
    if (out->empty()) return true;
    return Read(nullptr, 0, static_cast<std::uint32_t>(out->size()), out->data(), 0, nullptr) == out->size();
}

// ---- Writing ----

int JamMessage::Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
                      std::uint32_t total_length, std::uint32_t control_length, const char* control) {
    JamArea* area = owner_;
    const std::uint32_t at = append ? text_position_ : 0;
    if (created_) {
        // A message of this handle is built whole from what it was given.
        if (!placed_) {
            room_ = std::max(total_length, text_length);
            control_room_ = control_length;
            header_ = header ? *header : Header{};
            control_.assign(control ? control : "", control_length);
            written_.assign(text ? text : "", text_length);
            processed_ = JamNow();
        } else {
            if (control_length > control_room_ ||
                (text_length && static_cast<std::uint64_t>(at) + text_length > room_)) {
                SetError(kErrTooBig);
                return -1;
            }
            if (header) header_ = *header;
            if (control_length) control_.replace(0, control_length, control, control_length);
            if (text_length) {
                if (written_.size() < at + text_length) written_.resize(at + text_length, '\0');
                std::memcpy(written_.data() + at, text, text_length);
            }
        }
        JamParts parts;
        BuildJamMessage(header_, control_, written_, {}, processed_, &parts);
        if (!area->Store(this, parts.fixed, std::move(parts.subfields), &parts.text)) return -1;
        if (text_length) text_position_ = at + text_length;
        return 0;
    }
    if (!placed_) {
        SetError(kErrBadArgument);
        return -1;
    }
    if (text_length == 0 && control_length == 0) {
        if (!header) return 0;
        JamFixed fixed;
        std::string subfields;
        RewriteJamHeader(fixed_, Fields(), *header, &fixed, &subfields);
        return area->Store(this, fixed, std::move(subfields), nullptr) ? 0 : -1;
    }
    // Text or control information of a message the area had: the message is
    // built anew from what it reads, with the changes.
    Header h;
    if (header) h = *header;
    else ReadJamHeader(fixed_, Fields(), &h);
    std::string block = control_length ? std::string(control, control_length) : JamControl(Fields());
    std::string whole;
    if (!WholeText(&whole)) return -1;
    if (text_length) {
        if (whole.size() < at + text_length) whole.resize(at + text_length, '\0');
        std::memcpy(whole.data() + at, text, text_length);
    }
    JamParts parts;
    BuildJamMessage(h, block, whole, JamKeptSubfields(Fields()), fixed_.processed, &parts);
    if (h.arrived.date == 0 && h.arrived.time == 0) parts.fixed.processed = fixed_.processed;
    parts.fixed.received = fixed_.received;
    parts.fixed.password_crc = fixed_.password_crc;
    if (!area->Store(this, parts.fixed, std::move(parts.subfields), &parts.text)) return -1;
    if (text_length) text_position_ = at + text_length;
    return 0;
}

// The record of a placed message still points at its header, and the
// header is still the one it read.
bool JamArea::FindRecord(JamMessage* message) {
    const std::uint32_t record = message->record_;
    unsigned char raw[kJamFixedSize];
    JamFixed fixed;
    bool ok = record < records_.size() && records_[record].offset == message->offset_ &&
              header_file_.Read(raw, kJamFixedSize, message->offset_) == kJamFixedSize;
    if (ok) {
        fixed.Decode(raw);
        ok = fixed.signature == kJamSignature && !(fixed.attribute & kJamDeleted) &&
             fixed.subfield_length == message->fixed_.subfield_length && fixed.number == message->fixed_.number &&
             fixed.text_offset == message->fixed_.text_offset;
    }
    if (!ok) {
        SetError(kErrBadMessage);
        return false;
    }
    message->number = NumberOf(record);
    return true;
}

bool JamArea::MarkDeleted(std::uint32_t offset) {
    unsigned char raw[kJamFixedSize];
    if (header_file_.Read(raw, kJamFixedSize, offset) != kJamFixedSize) {
        SetError(kErrCorrupt);
        return false;
    }
    JamFixed fixed;
    fixed.Decode(raw);
    if (fixed.signature != kJamSignature) return true;
    fixed.attribute |= kJamDeleted;
    fixed.text_length = 0;
    fixed.Encode(raw);
    return header_file_.WriteAt(raw, kJamFixedSize, offset);
}

bool JamArea::Place(JamMessage* message, JamFixed fixed, std::string subfields, const std::string& text) {
    if (!Tidy()) return false;
    const std::uint64_t header_size = kJamFixedSize + static_cast<std::uint64_t>(subfields.size());
    if (records_.size() >= 0xFFFFFFFEu || header_file_.end + header_size > 0xFFFFFFFFu ||
        text_file_.end + text.size() > 0xFFFFFFFFu) {
        SetError(kErrTooBig);
        return false;
    }
    Change change(this);
    std::uint64_t text_at = 0, header_at = 0;
    if (!text_file_.Append(text.data(), text.size(), &text_at)) return false;
    appended_ = true;
    const auto record = static_cast<std::uint32_t>(records_.size());
    fixed.text_offset = static_cast<std::uint32_t>(text_at);
    fixed.text_length = static_cast<std::uint32_t>(text.size());
    fixed.number = base_.base_number + record;
    fixed.subfield_length = static_cast<std::uint32_t>(subfields.size());
    unsigned char raw[kJamFixedSize];
    fixed.Encode(raw);
    // The fixed header and its subfields reach the file in one write.
    if (!header_file_.Append(raw, kJamFixedSize, &header_at, subfields.data(), subfields.size())) return false;
    records_.push_back({ReceiverCrc(subfields), static_cast<std::uint32_t>(header_at)});
    message->Take(fixed, std::move(subfields));
    if (holes_) live_.push_back(record);
    message->placed_ = true;
    message->record_ = record;
    message->offset_ = static_cast<std::uint32_t>(header_at);
    message->number = Live();
    current = Live();
    change.Done();
    return true;
}

// Writes a header (and a text) of a message: a new message is placed; a
// header of the same size goes to its place, one of another size to the
// end of the header file, its old copy marked deleted.
bool JamArea::Store(JamMessage* message, JamFixed fixed, std::string subfields, const std::string* text) {
    Guard guard(this);
    if (!guard.ok() || !Current()) return false;
    if (!message->placed_) {
        if (!Place(message, fixed, std::move(subfields), *text)) return false;
        return guard.Finish();
    }
    if (!FindRecord(message)) return false;
    const std::uint32_t record = message->record_;
    fixed.number = message->fixed_.number;
    fixed.subfield_length = static_cast<std::uint32_t>(subfields.size());
    fixed.text_offset = message->fixed_.text_offset;
    fixed.text_length = message->fixed_.text_length;
    Change change(this);
    bool text_moved = false;
    if (text) {
        bool same = text->size() == message->fixed_.text_length;
        if (same && !text->empty()) {
            std::string stored(text->size(), '\0');
            same = text_file_.Read(stored.data(), stored.size(), message->fixed_.text_offset) == stored.size() &&
                   stored == *text;
        }
        if (!same) {
            if (text_file_.end + text->size() > 0xFFFFFFFFu) {
                SetError(kErrTooBig);
                return false;
            }
            std::uint64_t at = 0;
            if (!Tidy() || !text_file_.Append(text->data(), text->size(), &at)) return false;
            appended_ = true;
            text_moved = true;
            fixed.text_offset = static_cast<std::uint32_t>(at);
            fixed.text_length = static_cast<std::uint32_t>(text->size());
        }
    }
    std::string bytes(kJamFixedSize, '\0');
    fixed.Encode(reinterpret_cast<unsigned char*>(bytes.data()));
    bytes += subfields;
    if (bytes.size() == kJamFixedSize + static_cast<std::uint64_t>(message->fixed_.subfield_length)) {
        // A header the area had, rewritten in place: its new text is on
        // disk before the header points at it.
        if (text_moved && message->offset_ < published_header_end_ && (!text_file_.Flush() || !text_file_.Sync()))
            return false;
        if (!header_file_.WriteAt(bytes.data(), bytes.size(), message->offset_)) return false;
    } else {
        if (header_file_.end + bytes.size() > 0xFFFFFFFFu) {
            SetError(kErrTooBig);
            return false;
        }
        std::uint64_t at = 0;
        if (!Tidy() || !header_file_.Append(bytes.data(), bytes.size(), &at)) return false;
        appended_ = true;
        const std::uint32_t old = message->offset_;
        records_[record].offset = static_cast<std::uint32_t>(at);
        message->offset_ = static_cast<std::uint32_t>(at);
        if (old < published_header_end_) held_deletes_.push_back(old);
        else if (!MarkDeleted(old)) return false;
    }
    records_[record].crc = ReceiverCrc(subfields);
    message->Take(fixed, std::move(subfields));
    if (record < published_records_) changed_records_.insert(record);
    change.Done();
    return guard.Finish();
}

int JamArea::Kill(std::uint32_t number) {
    if (!CheckWritable()) return -1;
    const std::uint32_t n = ResolveNumber(number, current);
    Guard guard(this);
    if (!guard.ok() || !Current()) return -1;
    if (n == 0 || n > Live()) {
        SetError(kErrNoEntry);
        return -1;
    }
    const std::uint32_t record = RecordOf(n);
    const std::uint32_t offset = records_[record].offset;
    unsigned char raw[kJamFixedSize];
    bool header = offset >= kJamBaseSize && static_cast<std::uint64_t>(offset) + kJamFixedSize <= header_file_.end &&
                  header_file_.Read(raw, kJamFixedSize, offset) == kJamFixedSize &&
                  platform::GetLe32(raw) == kJamSignature;
    Change change(this);
    records_[record] = JamRecord{};
    if (record < published_records_) changed_records_.insert(record);
    if (!holes_) {
        live_.clear();
        live_.reserve(records_.size());
        for (std::uint32_t i = 0; i < records_.size(); ++i)
            if (i != record) live_.push_back(i);
        holes_ = true;
    } else {
        live_.erase(std::lower_bound(live_.begin(), live_.end(), record));
    }
    // The header of a message the area had is marked after the index no
    // longer points at it.
    if (header) {
        if (offset < published_header_end_) held_deletes_.push_back(offset);
        else if (!MarkDeleted(offset)) return -1;
    }
    change.Done();
    if (current > n) current -= 1;
    return guard.Finish() ? 0 : -1;
}

}  // namespace detail
}  // namespace msgapi
