// Kind 1: a directory of *.MSG files. Message n is the file n.msg (any case
// when reading, lower case when created); numbers are file numbers and may
// have gaps. The file format itself is msg_file.h.
//
// The area reads its folder once, when it is opened, into a map from
// message number to the file's real name, and keeps the map current as
// this handle writes and kills messages; highest number, count, opening by
// number and the next and previous numbers are answered from it, so a
// number in a gap costs no folder read, however far apart the numbers are.
// Files that other programs add after the open are not seen, but for a
// number that a new message of this handle finds taken.
//
// A file changes only by a whole new copy: a new message is written to a
// hidden temporary file and linked to its number only when that name is
// free (else it takes the next free number), so a reader of the folder
// never sees half a message and two writers never share a number; a
// message written back replaces its file by a flushed rename. A message
// file is read up to kMsgFileLimit bytes; what lies beyond is cut.
// Failures set the library's last error and return null or -1.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgapi/internal.h"
#include "msgapi/msg_file.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/path.h"

namespace msgapi {
namespace detail {

namespace {

constexpr std::size_t kReadPiece = 65536;
constexpr unsigned kFileMode = 0644;
// A new message whose number other writers keep taking steps on this many
// numbers before the folder is read again, and gives up after this many
// folder reads.
constexpr int kStepsBeforeReread = 16;
constexpr int kRereads = 8;

std::string NewName(std::uint32_t n) { return std::to_string(n) + ".msg"; }

// The text up to its first zero byte, then one zero.
void AppendText(std::string* body, const char* text, std::uint32_t length) {
    std::string_view piece(text ? text : "", text ? length : 0);
    std::size_t zero = piece.find('\0');
    if (zero != std::string_view::npos) piece = piece.substr(0, zero);
    body->append(piece);
    body->push_back('\0');
}

std::uint16_t OpenError(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? kErrAccess : kErrNoEntry;
}

std::uint16_t WriteError(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? kErrAccess : kErrNoSpace;
}

// The names of one message number.
struct MsgFile {
    std::string name;                 // opened: "n.msg" when present, else the first in byte order
    std::vector<std::string> others;  // the same number in another case, killed with it
};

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
    std::uint32_t TextLength() override { return static_cast<std::uint32_t>(parts_.text.size()); }
    std::uint32_t ControlLength() override {
        return static_cast<std::uint32_t>(parts_.control.size());
    }

    // Reads an open file up to the limit; false when it is shorter than
    // its header.
    bool Load(platform::Descriptor fd);
    // Writes a new message's file under a free number.
    bool StoreNew(const unsigned char* header, std::string body);
    // Replaces an existing message's file.
    bool StoreOver(const unsigned char* header, std::string body);
    // Copies what lies past the limit of a cut file.
    bool CopyRest(platform::DurableFile* out);
    void Keep(const unsigned char* header, std::string body);

    MsgArea* owner_;
    platform::DurableFile pending_;  // a new message's file until its first write
    std::uint32_t reserved_ = 0;     // the number a new message was given at its open
    platform::Descriptor file_;      // a file cut at the limit, for the rest
    unsigned char raw_header_[kMsgHeaderSize] = {};
    std::string body_;               // the bytes after the header, as in the file
    bool cut_ = false;
    bool written_ = false;           // the file exists under the message's number
    MsgParts parts_;
};

class MsgArea : public Area {
public:
    std::string folder_;  // the host folder, resolved once, with a trailing "/"
    std::map<std::uint32_t, MsgFile> files_;
    std::set<std::uint32_t> pending_;  // numbers of new messages not yet written
    std::vector<char> scratch_;        // one read piece
    bool changed_ = false;             // a kill to flush at close

    std::string PathOf(const std::string& name) const { return folder_ + name; }

    void Add(std::uint32_t n, const std::string& name) {
        auto [it, fresh] = files_.try_emplace(n);
        MsgFile& file = it->second;
        if (fresh) {
            file.name = name;
        } else if (name == NewName(n) && file.name != name) {
            file.others.push_back(std::move(file.name));
            file.name = name;
        } else if (name != file.name &&
                   std::find(file.others.begin(), file.others.end(), name) == file.others.end()) {
            file.others.push_back(name);
        }
    }

    void ReadFolder() {
        files_.clear();
        for (const std::string& name : platform::ListFiles(folder_, "*.msg")) {
            std::uint32_t n = MsgFileNumber(name);
            if (n != 0) Add(n, name);
        }
    }

    std::uint32_t Highest() override { return files_.empty() ? 0 : files_.rbegin()->first; }
    std::uint32_t Count() override { return static_cast<std::uint32_t>(files_.size()); }

    // The number a special number stands for; 0 when there is no such message.
    std::uint32_t Resolve(std::uint32_t number) const {
        if (number == kMsgPrevious) {
            auto it = files_.lower_bound(current);
            return it == files_.begin() ? 0 : std::prev(it)->first;
        }
        if (number == kMsgNext) {
            auto it = files_.upper_bound(current);
            return it == files_.end() ? 0 : it->first;
        }
        if (number == kMsgCurrent) number = current;
        return files_.count(number) ? number : 0;
    }

    // The number after every message and every new message of this handle
    // (kMsgNext when the numbers are used up).
    std::uint32_t NextFree() const {
        std::uint32_t top = files_.empty() ? 0 : files_.rbegin()->first;
        if (!pending_.empty()) top = std::max(top, *pending_.rbegin());
        return top >= kHighestFileNumber ? kMsgNext : top + 1;
    }

    Message* Open(std::uint16_t mode, std::uint32_t number) override {
        auto message = std::make_unique<MsgMessage>(this);
        if (mode == kMsgCreate) {
            std::uint32_t n = NextFree();
            if (n > kHighestFileNumber) {
                SetError(kErrNoEntry);
                return nullptr;
            }
            if (!message->pending_.OpenExact(PathOf(NewName(n)), kFileMode)) {
                SetError(OpenError(errno));
                return nullptr;
            }
            pending_.insert(n);
            message->number = n;
            message->reserved_ = n;
            message->parts_.text.assign(1, '\0');
            current = n;
            return message.release();
        }

        while (true) {
            std::uint32_t n = Resolve(number);
            if (n == 0) {
                SetError(kErrNoEntry);
                return nullptr;
            }
            MsgFile& file = files_[n];
            platform::Descriptor fd(platform::OpenDescriptor(PathOf(file.name), O_RDONLY));
            if (!fd.valid()) {
                if (errno != ENOENT) {
                    SetError(OpenError(errno));
                    return nullptr;
                }
                // Removed by another program: the map forgets the name, and
                // a walk goes on to the next message.
                if (!file.others.empty()) {
                    file.name = std::move(file.others.front());
                    file.others.erase(file.others.begin());
                    continue;
                }
                files_.erase(n);
                if (number == kMsgNext || number == kMsgPrevious) continue;
                SetError(kErrNoEntry);
                return nullptr;
            }
            if (!message->Load(std::move(fd))) {
                SetError(kErrBadMessage);
                return nullptr;
            }
            message->number = n;
            message->written_ = true;
            current = n;
            return message.release();
        }
    }

    // Gives the written temporary file of a new message a free number.
    bool TakeNumber(MsgMessage* message) {
        std::uint32_t n = message->number;
        int steps = 0, rereads = 0;
        while (n <= kHighestFileNumber) {
            std::string name = NewName(n);
            if (message->pending_.CommitNew(PathOf(name))) {
                Add(n, name);
                pending_.erase(message->reserved_);
                if (current == message->number) current = n;
                message->number = n;
                return true;
            }
            if (errno != EEXIST) {
                SetError(WriteError(errno));
                return false;
            }
            // Another writer took the number: its message is there now.
            if (platform::IsRegularFile(PathOf(name))) Add(n, name);
            if (++steps == kStepsBeforeReread) {
                if (++rereads > kRereads) break;
                ReadFolder();
                steps = 0;
            }
            n = std::max(n + 1, NextFree());
        }
        message->pending_.Abandon();
        SetError(kErrNoEntry);
        return false;
    }

    int Kill(std::uint32_t number) override {
        std::uint32_t n = Resolve(number);
        if (n == 0) {
            SetError(kErrNoEntry);
            return -1;
        }
        // Another tool may have left the same number in another case
        // ("7.MSG" beside "7.msg"): the message is gone only when all are.
        MsgFile& file = files_[n];
        bool removed = platform::RemoveFile(PathOf(file.name));
        int error = errno;
        for (const std::string& other : file.others) {
            if (platform::RemoveFile(PathOf(other))) removed = true;
        }
        if (!removed && error != ENOENT) {
            SetError(OpenError(error));
            return -1;
        }
        files_.erase(n);
        changed_ = true;
        if (!removed) {
            SetError(kErrNoEntry);
            return -1;
        }
        return 0;
    }

    int Lock() override { return 0; }
    int Unlock() override { return 0; }

    // Writes flush their files and the folder themselves; kills are
    // flushed here, once.
    bool Close() override { return !changed_ || platform::SyncDirectoryOf(folder_); }
};

bool MsgMessage::Load(platform::Descriptor fd) {
    std::vector<char>& piece = owner_->scratch_;
    piece.resize(kReadPiece);
    std::string data;
    while (data.size() < kMsgFileLimit) {
        std::size_t want = std::min<std::size_t>(kReadPiece, kMsgFileLimit - data.size());
        std::size_t got = platform::ReadFully(fd.get(), piece.data(), want);
        data.append(piece.data(), got);
        if (got < want) break;
    }
    if (data.size() >= kMsgFileLimit) {
        char probe;
        cut_ = platform::ReadFully(fd.get(), &probe, 1) == 1;
    }
    if (data.size() < kMsgHeaderSize) return false;
    std::memcpy(raw_header_, data.data(), kMsgHeaderSize);
    body_.assign(data, kMsgHeaderSize, std::string::npos);
    if (cut_) file_ = std::move(fd);  // a header written back copies the rest
    ParseMsgFile(raw_header_, body_, &parts_);
    return true;
}

void MsgMessage::Keep(const unsigned char* header, std::string body) {
    std::memcpy(raw_header_, header, kMsgHeaderSize);
    body_ = std::move(body);
    ParseMsgFile(raw_header_, body_, &parts_);
}

bool MsgMessage::StoreNew(const unsigned char* header, std::string body) {
    if (!pending_.is_open() && !pending_.OpenExact(owner_->PathOf(NewName(number)), kFileMode)) {
        SetError(OpenError(errno));
        return false;
    }
    if (!pending_.Write(header, kMsgHeaderSize) || !pending_.Write(body.data(), body.size())) {
        SetError(WriteError(errno));
        return false;
    }
    if (!owner_->TakeNumber(this)) return false;
    written_ = true;
    Keep(header, std::move(body));
    return true;
}

bool MsgMessage::StoreOver(const unsigned char* header, std::string body) {
    auto it = owner_->files_.find(number);
    if (it == owner_->files_.end()) {  // killed while open
        SetError(kErrNoEntry);
        return false;
    }
    platform::DurableFile out;
    if (!out.OpenExact(owner_->PathOf(it->second.name), kFileMode)) {
        SetError(OpenError(errno));
        return false;
    }
    if (!out.Write(header, kMsgHeaderSize) || !out.Write(body.data(), body.size()) ||
        (cut_ && !CopyRest(&out)) || !out.Commit()) {
        SetError(WriteError(errno));
        return false;
    }
    Keep(header, std::move(body));
    return true;
}

bool MsgMessage::CopyRest(platform::DurableFile* out) {
    std::vector<char>& piece = owner_->scratch_;
    piece.resize(kReadPiece);
    long long at = static_cast<long long>(kMsgHeaderSize + body_.size());
    while (true) {
        errno = 0;
        std::size_t got = platform::ReadAt(file_.get(), piece.data(), piece.size(), at);
        if (got > 0 && !out->Write(piece.data(), got)) return false;
        if (got < piece.size()) {
            if (errno != 0) return false;  // a read error, not the end
            return true;
        }
        at += static_cast<long long>(got);
    }
}

int MsgMessage::Write(bool append, const Header* header, const char* text,
                      std::uint32_t text_length, std::uint32_t, std::uint32_t control_length,
                      const char* control) {
    unsigned char raw[kMsgHeaderSize];
    if (mode == kMsgCreate && !written_) {
        // The first write makes the whole file: header, control lines, text.
        Header h = header ? *header : Header{};
        EncodeMsgHeader(h, raw);
        std::string body = MsgControlLines(h, control, control_length);
        AppendText(&body, text, text_length);
        return StoreNew(raw, std::move(body)) ? 0 : -1;
    }
    if (header == nullptr && text_length == 0) return 0;
    if (header)
        EncodeMsgHeader(*header, raw);  // zones and points stay as the control lines say
    else
        std::memcpy(raw, raw_header_, kMsgHeaderSize);
    std::string body;
    if (text_length) {
        // The new text goes where the old text (or the last write) ended;
        // a file cut at the limit has no known end.
        if (cut_) {
            SetError(kErrTooBig);
            return -1;
        }
        body.assign(body_, 0, append ? parts_.text_end : parts_.text_start);
        AppendText(&body, text, text_length);
    } else {
        body = body_;
    }
    return StoreOver(raw, std::move(body)) ? 0 : -1;
}

std::uint32_t MsgMessage::Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                               char* text, std::uint32_t control_count, char* control) {
    if (header) *header = parts_.header;
    if (control && control_count) {
        std::size_t n = std::min<std::size_t>(control_count, parts_.control.size());
        std::memcpy(control, parts_.control.data(), n);
    }
    std::uint32_t done = 0;
    if (text && text_count && text_offset < parts_.text.size()) {
        done = static_cast<std::uint32_t>(
            std::min<std::size_t>(text_count, parts_.text.size() - text_offset));
        std::memcpy(text, parts_.text.data() + text_offset, done);
    }
    return done;
}

bool MsgMessage::Finish() {
    // A new message closed without a write leaves nothing behind.
    if (mode == kMsgCreate) {
        owner_->pending_.erase(reserved_);
        pending_.Abandon();
    }
    return true;
}

}  // namespace

Area* OpenMsgArea(std::string_view directory, std::uint16_t mode) {
    auto area = std::make_unique<MsgArea>();
    area->kind = kKindMsg;
    std::string text = platform::WithTrailingSeparator(directory);
    if (text.empty()) text = "./";
    std::string bare = platform::WithoutTrailingSeparator(text);

    bool exists = platform::IsDirectory(bare);
    if (!exists) {
        if (mode == kAreaNormal || !platform::MakeDirectory(bare)) {
            SetError(kErrNoEntry);
            return nullptr;
        }
        area->changed_ = true;
    }
    area->folder_ = platform::ResolvePath(bare);
    if (area->folder_.empty() || area->folder_.back() != '/') area->folder_ += '/';
    area->ReadFolder();
    if (mode == kAreaCreate) {
        for (const auto& [n, file] : area->files_) {
            platform::RemoveFile(area->PathOf(file.name));
            for (const std::string& other : file.others) platform::RemoveFile(area->PathOf(other));
        }
        area->files_.clear();
        area->changed_ = true;
    }
    return area.release();
}

}  // namespace detail
}  // namespace msgapi
