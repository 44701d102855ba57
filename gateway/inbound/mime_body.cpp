// MIME mail for the toss: the decoded copy and the parts taken out (see
// mime_body.h). Owns the decoded copy in TempDir for the run (removed when
// the program ends) and each mail's part files until FinishMimeMail.
#include "gateway/inbound/mime_body.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "gateway/common/console.h"
#include "gateway/inbound/mime_header.h"
#include "gateway/inbound/mime_parts.h"
#include "gateway/inbound/mime_text.h"
#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/msgbase/chrs_names.h"
#include "platform/charset.h"
#include "platform/exact_files.h"
#include "platform/files.h"
#include "platform/fresh_file.h"
#include "platform/path.h"

namespace tollpost {

namespace {

std::string Owned(char* text) {
    if (!text) return std::string();
    std::string s(text);
    g_free(text);
    return s;
}

// --- what kind of mail ---------------------------------------------------

// A MIME mail that the toss takes as it stands: a single text/plain part
// in 7bit or 8bit whose header holds no encoded word and whose text is
// already in Charset (8 bits), or in a set that reads ASCII as ASCII (7
// bits), or names no set that iconv knows.
bool TossedAsItStands(GMimeMessage* message, bool header_encoded, const Settings& settings) {
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!top) return !header_encoded;
    if (!GMIME_IS_PART(top) || !IsMimeType(top, "text", "plain") || IsMimeAttachment(top))
        return false;
    GMimeContentEncoding encoding = g_mime_part_get_content_encoding(GMIME_PART(top));
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT && encoding != GMIME_CONTENT_ENCODING_7BIT &&
        encoding != GMIME_CONTENT_ENCODING_8BIT && encoding != GMIME_CONTENT_ENCODING_BINARY)
        return false;
    if (header_encoded) return false;
    const char* charset = g_mime_object_get_content_type_parameter(top, "charset");
    if (!charset || !platform::CharsetKnown(charset)) return true;
    std::string name = platform::IconvCharsetName(charset);
    // Seven bits are ASCII but in a set that shifts (ISO-2022-JP).
    if (encoding != GMIME_CONTENT_ENCODING_8BIT && encoding != GMIME_CONTENT_ENCODING_BINARY)
        return platform::AsciiAsItself(name);
    if (platform::SameCharset(name, "US-ASCII")) return true;
    return platform::SameCharset(name, settings.Charset.view());
}

// --- the parts taken out -------------------------------------------------

// FileA as the host names it: the part files are made and named there by
// their exact names (the free names were found without regard to case
// already), which costs no folder read for each.
std::string FolderPath(const Settings& settings) {
    return platform::FolderHostPath(settings.FileA.view());
}

// Takes one part out: its names, its size, and (unless IgnoreF, or past the
// limit) its bytes in a temporary file beside its name in FileA.
void TakePart(RunState& run, GMimeObject* part, MimeMail* mail, MimeNamesInUse* in_use) {
    const Settings& s = run.settings;
    std::string folder = FolderPath(s);
    std::string own = MimePartName(part);
    std::vector<std::string> taken;
    std::size_t written = 0;
    for (const MimeFile& f : mail->files) {
        taken.push_back(f.name);
        if (f.file) ++written;
    }
    MimeFile file;
    file.name = FreeMimeName(SafeMimeName(own, MimeExtension(part)), in_use, taken);
    file.shown = ShownMimeName(own, s.Charset.view());
    if (file.shown.empty()) file.shown = file.name;
    if (!s.IgnoreF && written < kMimeFilesMax) {
        file.file = std::make_unique<platform::DurableFile>();
        if (!file.file->OpenExact(folder + file.name, 0644)) {
            Warn(run, "Can't Open Attach File \"%s\"\n", (folder + file.name).c_str());
            file.file.reset();
            mail->failed = true;
        }
    }
    platform::DurableFile* out = file.file.get();
    bool failed = false;
    long long size = DecodeMimePart(part, [out, &failed](const char* data, std::size_t n) {
        if (out && !failed && !out->Write(data, n)) failed = true;
        return true;
    });
    if (failed) {
        Warn(run, "Can't Write Attach File \"%s\"\n", (folder + file.name).c_str());
        file.file.reset();
        mail->failed = true;
    }
    if (size <= 0) return;  // a part without a body is no file
    file.size = size;
    Say(run, 1, "Attached file %s\n", file.name.c_str());
    mail->files.push_back(std::move(file));
}

// --- the decoded copy ----------------------------------------------------

bool NeedsDecoding(std::string_view value) {
    return value.find("=?") != std::string_view::npos || !platform::IsAscii(value);
}

// The field's value decoded (encoded words, 8-bit bytes) into Charset, as
// one clean line.
std::string DecodedValue(const std::string& value, std::string_view charset) {
    std::string utf8 = Owned(g_mime_utils_header_decode_text(MimeParserOptions(), value.c_str()));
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
        mail->encodingLines.emplace_back(line);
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

MimeMail::~MimeMail() = default;

const char* DecodeMimeMail(RunState& run, InboundHeader* header, const char* path,
                           MimeMail* mail) {
    const Settings& s = run.settings;
    std::string_view charset = s.Charset.view();

    MimeHeader head;
    if (!ScanMimeHeader(path, &head) || !head.IsMime()) return path;
    GPointer<GMimeMessage> message = ParseMimeMessage(path, head);
    if (!message || TossedAsItStands(message.get(), head.encodedWords, s)) return path;

    Say(run, 2, "  Decoding MIME\n");
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    std::vector<GPointer<GMimeMessage>> held;
    GMimeMessage* inner = nullptr;
    GMimeObject* body = MimeBodyOf(message.get(), &held, &inner);
    GMimeObject* text_part = FindMimeText(body, "plain");
    bool html = false;
    if (!text_part) {
        text_part = FindMimeText(body, "html");
        html = text_part != nullptr;
    }
    std::string text;
    if (text_part) text = MimePartText(text_part, html, charset);
    if (text.find_first_not_of(" \t\n") == std::string::npos) text = MimeOuterText(body, charset);
    if (inner) text = MimeInnerHeaderText(inner, charset) + text;

    mail->files.clear();
    mail->encodingLines.clear();
    mail->failed = false;
    mail->inboxPath = path;
    MimeNamesInUse& in_use = MimeNamesOf(FolderPath(s));
    for (GMimeObject* part : CollectMimeParts(top, text_part)) TakePart(run, part, mail, &in_use);

    mail->copyPath = std::string(s.TempDir.view()) + kMimeCopyName;
    CopyFile copy;
    copy.fd = CopyDescriptor(mail->copyPath);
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
    if (!written) {
        Warn(run, "Can't Write MIME Copy \"%s\"\n", mail->copyPath.c_str());
        mail->files.clear();
        mail->encodingLines.clear();
        return path;
    }
    mail->decoded = true;
    mail->charsetKludge = "CHRS: " + FidoCharsetName(charset);
    return mail->copyPath.c_str();
}

void AddMimeControl(RunState& run, const MimeMail& mail) {
    if (!mail.decoded) return;
    for (const std::string& line : mail.encodingLines) AddControlEntry(&run.buffers, line);
    AddControlEntry(&run.buffers, mail.charsetKludge);
    FinishControlBlock(&run.buffers);
}

bool FinishMimeMail(RunState& run, MimeMail* mail, int delivered, platform::FolderFlushes* later) {
    std::string folder = FolderPath(run.settings);
    MimeNamesInUse& in_use = MimeNamesOf(folder);
    bool whole = !mail->failed;
    if (delivered > 0) {
        for (MimeFile& f : mail->files) {
            if (!f.file) continue;
            Say(run, 1, "Saving Attached File: %s\n", f.name.c_str());
            std::string name = f.name;
            bool saved = f.file->CommitNew(folder + name, later);
            // A file of the name that came since the mail was decoded: the next free number.
            for (int n = 1; !saved && errno == EEXIST && n < 1000; ++n) {
                name = NumberedMimeName(f.name, n);
                if (in_use.Taken(name)) {
                    errno = EEXIST;  // taken by the run already: the next
                    continue;
                }
                saved = f.file->CommitNew(folder + name, later);
            }
            if (saved) in_use.Take(name);
            if (!saved) {
                Warn(run, "Can't Write Attach File \"%s\"\n", (folder + f.name).c_str());
                whole = false;
            }
        }
        if (mail->decoded && !whole) {
            Warn(run, "%s stays in Inbox for its attachment\n", mail->inboxPath.c_str());
        }
    }
    mail->files.clear();
    mail->failed = false;
    return !mail->decoded || delivered == 0 || whole;
}

}  // namespace tollpost
