// The decoded copy of a MIME mail in TempDir (see mime_copy.h).
#include "gateway/inbound/mime_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include <gmime/gmime.h>

#include "gateway/inbound/mime_header.h"
#include "gateway/inbound/mime_parts.h"
#include "gateway/inbound/mime_text.h"
#include "gateway/msgbase/message_header.h"
#include "platform/charset.h"
#include "platform/exact_files.h"
#include "platform/files.h"
#include "platform/fresh_file.h"
#include "platform/path.h"

namespace tollpost {

namespace {

bool NeedsDecoding(std::string_view value) {
    return value.find("=?") != std::string_view::npos || !platform::IsAscii(value);
}

// The field's value decoded (encoded words, 8-bit bytes) into Charset, as
// one clean line.
std::string DecodedValue(const std::string& value, std::string_view charset) {
    std::string utf8 = OwnedText(g_mime_utils_header_decode_text(MimeParserOptions(), value.c_str()));
    std::string out;
    platform::ConvertText(CleanHeaderValue(utf8), "UTF-8", charset, &out);
    return out;
}

// The subject for the header record: cut where the message's subject field
// would cut it when that cut falls inside a character.
void PutSubject(InboundHeader* header, const std::string& subject, std::string_view charset) {
    std::size_t keep = platform::CharacterCut(subject, decltype(header->subject)::kCapacity, charset);
    std::size_t field = platform::CharacterCut(subject, kSubjectWidth, charset);
    if (field < std::min(kSubjectWidth, subject.size())) keep = std::min(keep, field);
    header->subject.Assign(std::string_view(subject).substr(0, keep));
}

// Lines of text for the body reader, at most kMimeLineMax bytes each.
void AppendTextLines(std::string_view text, std::string_view charset, std::string* out) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        AppendBrokenLine(line, kMimeLineMax, charset, "", out);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// The encoding field's lines for the control block, within kMimeControlMax.
void KeepEncodingLines(const MimeHeaderField& field, MimeMail* mail, std::size_t* kept) {
    std::string_view raw = field.raw;
    while (!raw.empty()) {
        std::size_t end = raw.find('\n');
        std::string_view line = raw.substr(0, end);
        raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (*kept + line.size() + 2 > kMimeControlMax) return;
        *kept += line.size() + 2;
        mail->encoding_lines.emplace_back(line);
    }
}

// The decoded copy: the run's own file in TempDir, made new (exclusively,
// mode 0600, after whatever stood under its name was removed) for the
// first mail and again whenever its name no longer holds that file, and
// written over from mail to mail through its descriptor, which costs no
// new file each time. It goes when the program ends.
struct CopyKeeper {
    std::string host;  // the copy's host path
    platform::Descriptor fd;

    // True when the name still holds the run's own file, and only it.
    bool StillOurs() const {
        struct stat mine {}, named {};
        return fd.valid() && ::fstat(fd.get(), &mine) == 0 && ::lstat(host.c_str(), &named) == 0 &&
               S_ISREG(named.st_mode) && named.st_dev == mine.st_dev &&
               named.st_ino == mine.st_ino && named.st_nlink == 1;
    }
    ~CopyKeeper() {
        if (StillOurs()) ::unlink(host.c_str());
    }
};

CopyKeeper& Keeper() {
    static CopyKeeper keeper;
    return keeper;
}

// The copy's descriptor for the next mail; -1 (errno set) when it cannot
// be made.
int CopyDescriptor(const std::string& path) {
    CopyKeeper& k = Keeper();
    std::string host = platform::ResolvePath(path);
    if (k.host == host && k.StillOurs()) return k.fd.get();
    if (k.host != host && k.StillOurs()) ::unlink(k.host.c_str());  // another TempDir
    k.fd.Reset(platform::CreateFreshDescriptor(host));
    k.host = host;
    return k.fd.get();
}

// The decoded copy, written as it is made, in blocks.
struct CopyFile {
    int fd = -1;
    long long offset = 0;
    std::string block;
    bool ok = true;

    void Flush() {
        if (ok && !block.empty() && !platform::WriteAt(fd, block.data(), block.size(), offset))
            ok = false;
        offset += static_cast<long long>(block.size());
        block.clear();
    }
    void Write(std::string_view bytes) {
        block.append(bytes.data(), bytes.size());
        if (block.size() >= 65536) Flush();
    }
    // The copy ends where the writing ended: what an earlier mail left
    // behind it goes.
    bool Close() {
        Flush();
        return ok && platform::TruncateDescriptor(fd, offset);
    }
};

// The header of the copy: each field as received, or decoded into one
// line, but for the encoding fields, which go to the control block.
bool WriteCopyHeader(const char* path, CopyFile* copy, InboundHeader* header, MimeMail* mail,
                     std::string_view charset) {
    bool subject_seen = false;
    std::size_t kept = 0;
    long long ignored = 0;
    std::string lines;
    auto each = [&](const MimeHeaderField& f) {
        if (IsEncodingField(f.name)) {
            KeepEncodingLines(f, mail, &kept);
            return;
        }
        bool subject = !subject_seen && platform::EqualNoCase(f.name, "Subject");
        if (subject) subject_seen = true;
        lines.clear();
        std::string value = MimeFieldValue(f);
        if (f.name.empty() || !NeedsDecoding(value)) {
            lines = f.raw;
            if (lines.empty() || lines.back() != '\n') lines.push_back('\n');
        } else {
            std::string decoded = DecodedValue(value, charset);
            if (subject) PutSubject(header, decoded, charset);
            AppendBrokenLine(f.name + ": " + decoded, kMimeLineMax, charset, " ", &lines);
        }
        copy->Write(lines);
    };
    if (!ReadMimeHeader(path, each, &ignored)) return false;
    copy->Write("\n");
    return true;
}

}  // namespace

bool WriteDecodedCopy(const char* path, const std::string& text, InboundHeader* header,
                      MimeMail* mail, std::string_view charset) {
    CopyFile copy;
    copy.fd = CopyDescriptor(mail->copy_path);
    bool written = false;
    if (copy.fd >= 0) {
        written = WriteCopyHeader(path, &copy, header, mail, charset);
        std::string lines;
        AppendTextLines(text, charset, &lines);
        if (!mail->files.empty()) {
            if (!text.empty()) lines.push_back('\n');
            for (const MimeFile& f : mail->files) {
                char size[64];
                std::snprintf(size, sizeof size, " (%lld bytes)", f.size);
                std::string line = "Attached file: " + f.shown + size;
                if (!f.file)
                    line += ", not saved";
                else if (f.shown != f.name)
                    line += ", saved as " + f.name;
                AppendBrokenLine(line, kMimeLineMax, charset, " ", &lines);
            }
        }
        copy.Write(lines);
        written = copy.Close() && written;
    }
    return written;
}

}  // namespace tollpost
