// Kind 1: a directory of *.MSG files. Message n is the file n.msg (any case
// when reading, lower case when created); numbers are file numbers and may
// have gaps.
//
// A file is a 190-byte header and a body ended by a zero byte. The body
// starts with the control lines (0x01 + text + CR); the rest is the text.
// Zones and points, which the 190-byte header has no room for, travel in
// INTL, FMPT and TOPT control lines. The header handed over is always the
// 238-byte form; this file translates both ways.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgapi/internal.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/path.h"

namespace msgapi {
namespace detail {

namespace {

constexpr std::size_t kMsgHeaderSize = 190;
constexpr std::size_t kReadPiece = 65536;
// The largest message number a file can have: the numbers above it are the
// special numbers of msgapi.h.
constexpr std::uint32_t kHighestFileNumber = kMsgNext - 1;

// The file number of a name "n.msg" (any case), 0 when it is no message file.
std::uint32_t FileNumber(std::string_view name) {
    if (name.size() < 5 || !platform::EndsWithNoCase(name, ".msg")) return 0;
    std::string_view digits = name.substr(0, name.size() - 4);
    std::uint32_t n = 0;
    // "007.msg" is no message file: message 7 is the file "7.msg".
    if (digits.size() > 1 && digits[0] == '0') return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return 0;
    // The numbers at the very top stand for "current", "previous" and
    // "next" (and all ones for a failure): a file so named is no message.
    if (n > kHighestFileNumber) return 0;
    return n;
}

// Copies a text field; a text that fills the whole field is cut by one so
// that the field ends with its zero byte.
void PutField(unsigned char* out, const char* in, std::size_t size) {
    std::memcpy(out, in, size);
    if (std::memchr(in, 0, size) == nullptr) out[size - 1] = 0;
}

bool HasPrefix(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Reads an unsigned decimal number at text[*pos]; false when there is none.
bool TakeNumber(std::string_view text, std::size_t* pos, std::uint16_t* value) {
    std::size_t start = *pos;
    unsigned long v = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        v = v * 10 + static_cast<unsigned long>(text[*pos] - '0');
        if (v > 0xFFFF) return false;
        ++*pos;
    }
    if (*pos == start) return false;
    *value = static_cast<std::uint16_t>(v);
    return true;
}

bool TakeChar(std::string_view text, std::size_t* pos, char c) {
    if (*pos < text.size() && text[*pos] == c) {
        ++*pos;
        return true;
    }
    return false;
}

// "z:n/n" of an INTL line; only the zone is kept, net and node come from
// the 190-byte header.
bool TakeAddress(std::string_view text, std::size_t* pos, std::uint16_t* zone) {
    std::uint16_t net = 0, node = 0;
    return TakeNumber(text, pos, zone) && TakeChar(text, pos, ':') && TakeNumber(text, pos, &net) &&
           TakeChar(text, pos, '/') && TakeNumber(text, pos, &node);
}

// Fills zones and points from one control line ("INTL ...", "FMPT n", "TOPT n").
void ApplyAddressLine(std::string_view line, Header* h) {
    std::size_t pos = 5;
    if (HasPrefix(line, "INTL ")) {
        std::uint16_t dzone = 0, ozone = 0;
        if (TakeAddress(line, &pos, &dzone) && TakeChar(line, &pos, ' ') &&
            TakeAddress(line, &pos, &ozone)) {
            h->dest.zone = dzone;
            h->orig.zone = ozone;
        }
    } else if (HasPrefix(line, "FMPT ")) {
        std::uint16_t point = 0;
        if (TakeNumber(line, &pos, &point)) h->orig.point = point;
    } else if (HasPrefix(line, "TOPT ")) {
        std::uint16_t point = 0;
        if (TakeNumber(line, &pos, &point)) h->dest.point = point;
    }
}

bool IsAddressLine(std::string_view line) {
    return HasPrefix(line, "INTL ") || HasPrefix(line, "FMPT ") || HasPrefix(line, "TOPT ");
}

// The 190-byte header of a 238-byte header.
void EncodeMsgHeader(const Header& h, unsigned char out[kMsgHeaderSize]) {
    std::memset(out, 0, kMsgHeaderSize);
    PutField(out + 0, h.from, 36);
    PutField(out + 36, h.to, 36);
    PutField(out + 72, h.subject, 72);
    char date[20];
    if (h.written.date != 0 || h.written.time != 0) {
        FormatTextDate(h.written, date);
    } else {
        // No date written to make it from: the header's own text date.
        std::memcpy(date, h.ftsc_date, 20);
        date[19] = 0;
    }
    std::memcpy(out + 144, date, 20);
    platform::PutLe16(out + 164, 0);  // times read
    platform::PutLe16(out + 166, h.dest.node);
    platform::PutLe16(out + 168, h.orig.node);
    platform::PutLe16(out + 170, 0);  // cost
    platform::PutLe16(out + 172, h.orig.net);
    platform::PutLe16(out + 174, h.dest.net);
    platform::PutLe16(out + 176, h.written.date);
    platform::PutLe16(out + 178, h.written.time);
    platform::PutLe16(out + 180, h.arrived.date);
    platform::PutLe16(out + 182, h.arrived.time);
    platform::PutLe16(out + 184, static_cast<std::uint16_t>(h.reply_to));
    platform::PutLe16(out + 186, static_cast<std::uint16_t>(h.attr & 0xFFFF));
    platform::PutLe16(out + 188, static_cast<std::uint16_t>(h.replies[0]));
}

// The 238-byte header of a 190-byte header, before the control lines add
// zones and points.
void DecodeMsgHeader(const unsigned char in[kMsgHeaderSize], Header* h) {
    *h = Header{};
    std::memcpy(h->from, in + 0, 36);
    std::memcpy(h->to, in + 36, 36);
    std::memcpy(h->subject, in + 72, 72);
    std::memcpy(h->ftsc_date, in + 144, 20);
    h->dest.node = platform::GetLe16(in + 166);
    h->orig.node = platform::GetLe16(in + 168);
    h->orig.net = platform::GetLe16(in + 172);
    h->dest.net = platform::GetLe16(in + 174);
    h->written.date = platform::GetLe16(in + 176);
    h->written.time = platform::GetLe16(in + 178);
    h->arrived.date = platform::GetLe16(in + 180);
    h->arrived.time = platform::GetLe16(in + 182);
    h->reply_to = platform::GetLe16(in + 184);
    h->attr = platform::GetLe16(in + 186);
    h->replies[0] = platform::GetLe16(in + 188);
    h->orig.zone = DefaultZone();
    h->dest.zone = DefaultZone();
}

// The control lines of a new file: INTL (always), FMPT and TOPT (for
// points) from the header, then the caller's entries (without address
// lines of its own, which the header decides), each ended by a CR.
std::string ControlLines(const Header& h, const char* control, std::uint32_t length) {
    std::string lines;
    lines += "\x01INTL " + std::to_string(h.dest.zone) + ":" + std::to_string(h.dest.net) + "/" +
             std::to_string(h.dest.node) + " " + std::to_string(h.orig.zone) + ":" +
             std::to_string(h.orig.net) + "/" + std::to_string(h.orig.node) + "\r";
    if (h.orig.point != 0) lines += "\x01" "FMPT " + std::to_string(h.orig.point) + "\r";
    if (h.dest.point != 0) lines += "\x01TOPT " + std::to_string(h.dest.point) + "\r";
    std::string_view block(control ? control : "", control ? length : 0);
    std::size_t zero = block.find('\0');
    if (zero != std::string_view::npos) block = block.substr(0, zero);
    std::size_t pos = block.find('\x01');
    while (pos != std::string_view::npos) {
        std::size_t next = block.find('\x01', pos + 1);
        std::string_view entry =
            block.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
        if (!IsAddressLine(entry)) {
            lines += '\x01';
            lines += entry;
            lines += '\r';
        }
        pos = next;
    }
    return lines;
}

class MsgArea;

class MsgMessage : public Message {
public:
    explicit MsgMessage(MsgArea* owner) : owner_(owner) {}
    bool Finish() override;

    std::uint32_t Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                       char* text, std::uint32_t control_count, char* control) override;
    int Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
              std::uint32_t total_length, std::uint32_t control_length,
              const char* control) override;
    std::uint32_t TextLength() override { return static_cast<std::uint32_t>(text_.size()); }
    std::uint32_t ControlLength() override { return static_cast<std::uint32_t>(control_.size()); }

    // Parses a whole file into header, control block and text block.
    bool Parse(const std::vector<unsigned char>& file);
    // Writes text (up to its first zero byte) at a file offset, then one zero.
    bool PutText(long long at, const char* text, std::uint32_t length);

    MsgArea* owner_;
    platform::Descriptor file_;
    Header header_;
    std::string control_;   // 0x01 + line per entry, a zero after the last
    std::string text_;      // the text and one zero byte
    bool written_ = false;
    long long text_start_ = 0;  // file offset of the text
    long long text_end_ = 0;    // file offset of the closing zero byte
};

class MsgArea : public Area {
public:
    std::string directory_;               // with a trailing separator
    std::vector<std::uint32_t> numbers_;  // existing file numbers, ascending
    std::vector<std::uint32_t> to_sync_;  // files written while open
    bool changed_ = false;

    std::string FilePath(std::uint32_t n) const {
        return directory_ + std::to_string(n) + ".msg";
    }

    void Scan() {
        numbers_.clear();
        for (const std::string& name : platform::ListFiles(directory_, "*.msg")) {
            std::uint32_t n = FileNumber(name);
            if (n != 0) numbers_.push_back(n);
        }
        std::sort(numbers_.begin(), numbers_.end());
        numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    }

    void Forget(std::uint32_t n) {
        auto it = std::lower_bound(numbers_.begin(), numbers_.end(), n);
        if (it != numbers_.end() && *it == n) numbers_.erase(it);
    }

    void Remember(std::uint32_t n) {
        auto it = std::lower_bound(numbers_.begin(), numbers_.end(), n);
        if (it == numbers_.end() || *it != n) numbers_.insert(it, n);
    }

    std::uint32_t Highest() override {
        Scan();
        return numbers_.empty() ? 0 : numbers_.back();
    }

    std::uint32_t Count() override {
        Scan();
        return static_cast<std::uint32_t>(numbers_.size());
    }

    // The number a special number stands for (0 when there is none).
    std::uint32_t Resolve(std::uint32_t number) const {
        if (number == kMsgCurrent) return current;
        if (number == kMsgPrevious) {
            auto it = std::lower_bound(numbers_.begin(), numbers_.end(), current);
            return it == numbers_.begin() ? 0 : *(it - 1);
        }
        if (number == kMsgNext) {
            auto it = std::upper_bound(numbers_.begin(), numbers_.end(), current);
            return it == numbers_.end() ? 0 : *it;
        }
        return number;
    }

    Message* Open(std::uint16_t mode, std::uint32_t number) override {
        auto message = std::make_unique<MsgMessage>(this);
        if (mode == kMsgCreate) {
            // The next number after the highest; a file that another writer
            // took meanwhile moves the new message one further.
            std::uint32_t n = (numbers_.empty() ? 0 : numbers_.back()) + 1;
            for (int tries = 0; tries < 1000 && n != 0 && n <= kHighestFileNumber; ++tries, ++n) {
                int fd = platform::CreateExclusive(FilePath(n), 0644);
                if (fd >= 0) {
                    message->file_.Reset(fd);
                    break;
                }
                if (errno != EEXIST) {
                    SetError(errno == EACCES ? kErrAccess : kErrNoEntry);
                    return nullptr;
                }
            }
            if (!message->file_.valid()) {
                SetError(kErrNoEntry);
                return nullptr;
            }
            Remember(n);
            changed_ = true;
            message->number = n;
            message->text_.assign(1, '\0');
            current = n;
            return message.release();
        }

        std::uint32_t n = Resolve(number);
        if (n == 0) {
            SetError(kErrNoEntry);
            return nullptr;
        }
        int fd = platform::OpenDescriptor(FilePath(n), mode == kMsgReadWrite ? O_RDWR : O_RDONLY);
        if (fd < 0) {
            SetError(errno == ENOENT || errno == ENOTDIR ? kErrNoEntry : kErrAccess);
            return nullptr;
        }
        message->file_.Reset(fd);
        std::vector<unsigned char> file;
        std::size_t got = 0;
        do {
            file.resize(file.size() + kReadPiece);
            got = platform::ReadFully(fd, file.data() + file.size() - kReadPiece, kReadPiece);
            file.resize(file.size() - kReadPiece + got);
        } while (got == kReadPiece);
        if (!message->Parse(file)) {
            SetError(kErrBadMessage);
            return nullptr;
        }
        message->number = n;
        message->written_ = true;  // an existing file is never removed on close
        current = n;
        return message.release();
    }

    int Kill(std::uint32_t number) override {
        std::uint32_t n = Resolve(number);
        if (n == 0 || !platform::RemoveFile(FilePath(n))) {
            SetError(kErrNoEntry);
            return -1;
        }
        // Another tool may have left the same number in another case
        // ("7.MSG" beside "7.msg"): the message is gone only when all are.
        for (const std::string& name : platform::ListFiles(directory_, "*.msg"))
            if (FileNumber(name) == n) platform::RemoveFile(directory_ + name);
        Forget(n);
        changed_ = true;
        return 0;
    }

    int Lock() override { return 0; }
    int Unlock() override { return 0; }

    bool Close() override {
        bool ok = true;
        for (std::uint32_t n : to_sync_) {
            platform::Descriptor fd(platform::OpenDescriptor(FilePath(n), O_RDONLY));
            if (fd.valid()) ok = platform::SyncDescriptor(fd.get()) && ok;
        }
        if (changed_) ok = platform::SyncDirectoryOf(FilePath(0)) && ok;
        return ok;
    }
};

bool MsgMessage::Parse(const std::vector<unsigned char>& file) {
    if (file.size() < kMsgHeaderSize) return false;
    DecodeMsgHeader(file.data(), &header_);
    std::string_view body(reinterpret_cast<const char*>(file.data()) + kMsgHeaderSize,
                          file.size() - kMsgHeaderSize);
    std::size_t zero = body.find('\0');
    if (zero != std::string_view::npos) body = body.substr(0, zero);

    // Leading control lines, each ended by a CR (a LF after it belongs to
    // the line end).
    std::size_t pos = 0;
    control_.clear();
    while (pos < body.size() && body[pos] == '\x01') {
        std::size_t end = body.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = body.size();
        std::string_view line = body.substr(pos + 1, end - pos - 1);
        control_ += '\x01';
        control_ += line;
        ApplyAddressLine(line, &header_);
        pos = end;
        if (pos < body.size() && body[pos] == '\r') ++pos;
        if (pos < body.size() && body[pos] == '\n') ++pos;
    }
    if (!control_.empty()) control_ += '\0';
    text_.assign(body.substr(pos));
    text_ += '\0';
    text_start_ = static_cast<long long>(kMsgHeaderSize + pos);
    text_end_ = static_cast<long long>(kMsgHeaderSize + body.size());
    return true;
}

bool MsgMessage::PutText(long long at, const char* text, std::uint32_t length) {
    std::string_view piece(text ? text : "", text ? length : 0);
    std::size_t zero = piece.find('\0');
    if (zero != std::string_view::npos) piece = piece.substr(0, zero);
    std::string bytes(piece);
    bytes += '\0';
    if (!platform::WriteAt(file_.get(), bytes.data(), bytes.size(), at)) {
        SetError(kErrNoSpace);
        return false;
    }
    if (at == text_start_)
        text_.assign(bytes);
    else
        text_.insert(text_.size() - 1, piece);
    text_end_ = at + static_cast<long long>(piece.size());
    return true;
}

int MsgMessage::Write(bool append, const Header* header, const char* text,
                      std::uint32_t text_length, std::uint32_t, std::uint32_t control_length,
                      const char* control) {
    MsgArea* area = owner_;
    if (mode == kMsgCreate && !written_) {
        // The first write makes the whole file: header, control lines, text.
        if (header) header_ = *header;
        std::string lines = ControlLines(header_, control, control_length);
        unsigned char raw[kMsgHeaderSize];
        EncodeMsgHeader(header_, raw);
        std::string file(reinterpret_cast<const char*>(raw), kMsgHeaderSize);
        file += lines;
        if (!platform::WriteAt(file_.get(), file.data(), file.size(), 0)) {
            SetError(kErrNoSpace);
            return -1;
        }
        written_ = true;
        area->to_sync_.push_back(number);
        text_start_ = static_cast<long long>(file.size());
        if (!PutText(text_start_, text, text_length)) return -1;
        // What a reader of the file will get back.
        std::vector<unsigned char> whole(file.begin(), file.end());
        whole.insert(whole.end(), text_.begin(), text_.end());
        return Parse(whole) ? 0 : -1;
    }
    if (header) {
        unsigned char raw[kMsgHeaderSize];
        EncodeMsgHeader(*header, raw);
        if (!platform::WriteAt(file_.get(), raw, kMsgHeaderSize, 0)) {
            SetError(kErrNoSpace);
            return -1;
        }
        // Zones and points stay as the control lines in the body say.
        Header stored;
        DecodeMsgHeader(raw, &stored);
        stored.orig.zone = header_.orig.zone;
        stored.dest.zone = header_.dest.zone;
        stored.orig.point = header_.orig.point;
        stored.dest.point = header_.dest.point;
        header_ = stored;
        area->changed_ = true;
        if (std::find(area->to_sync_.begin(), area->to_sync_.end(), number) == area->to_sync_.end())
            area->to_sync_.push_back(number);
    }
    if (text_length) {
        if (!PutText(append ? text_end_ : text_start_, text, text_length)) return -1;
        if (std::find(area->to_sync_.begin(), area->to_sync_.end(), number) == area->to_sync_.end())
            area->to_sync_.push_back(number);
    }
    return 0;
}

std::uint32_t MsgMessage::Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                               char* text, std::uint32_t control_count, char* control) {
    if (header) *header = header_;
    if (control && control_count) {
        std::size_t n = std::min<std::size_t>(control_count, control_.size());
        std::memcpy(control, control_.data(), n);
    }
    std::uint32_t done = 0;
    if (text && text_count && text_offset < text_.size()) {
        done = static_cast<std::uint32_t>(std::min<std::size_t>(text_count, text_.size() - text_offset));
        std::memcpy(text, text_.data() + text_offset, done);
    }
    return done;
}

bool MsgMessage::Finish() {
    if (mode == kMsgCreate && !written_) {
        // A new message closed without a write leaves no empty file behind.
        file_.Reset();
        platform::RemoveFile(owner_->FilePath(number));
        owner_->Forget(number);
    }
    return true;
}

}  // namespace

Area* OpenMsgArea(std::string_view directory, std::uint16_t mode) {
    auto area = std::make_unique<MsgArea>();
    area->kind = kKindMsg;
    area->directory_ = platform::WithTrailingSeparator(directory);
    if (area->directory_.empty()) area->directory_ = "./";
    std::string bare = platform::WithoutTrailingSeparator(area->directory_);

    bool exists = platform::IsDirectory(bare);
    if (!exists) {
        if (mode == kAreaNormal || !platform::MakeDirectory(bare)) {
            SetError(kErrNoEntry);
            return nullptr;
        }
        area->changed_ = true;
    }
    area->Scan();
    if (mode == kAreaCreate) {
        for (std::uint32_t n : area->numbers_) platform::RemoveFile(area->FilePath(n));
        area->numbers_.clear();
        area->changed_ = true;
    }
    return area.release();
}

}  // namespace detail
}  // namespace msgapi
