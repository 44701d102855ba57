// MIME mail for the toss: the decoded copy and the parts taken out (see
// mime_body.h).
#include "gateway/inbound/mime_body.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include <gmime/gmime.h>

#include "gateway/common/console.h"
#include "gateway/inbound/mime_html.h"
#include "gateway/inbound/mime_text.h"
#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/msgbase/chrs_names.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/text_stream.h"

namespace tollpost {

namespace {

// Nesting deeper than this is not looked into; GMime itself keeps less.
constexpr int kMaxDepth = 2048;
// Header lines are read in pieces of this many bytes.
constexpr std::size_t kRawPiece = 1000;
// Decoded bytes go to their file in blocks of this many.
constexpr std::size_t kDecodeBlock = 65536;

template <class T>
struct Unref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPointer = std::unique_ptr<T, Unref<T>>;

// GMime is set up once for the run; its parser reads every mail leniently
// (encoded words inside words and quotes, parameters broken the common
// ways), and an 8-bit header byte is read as UTF-8 when it is that, else
// as Windows-1252.
GMimeParserOptions* ParserOptions() {
    static GMimeParserOptions* options = [] {
        g_mime_init();
        GMimeParserOptions* o = g_mime_parser_options_new();
        g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_address_compliance_mode(o, GMIME_RFC_COMPLIANCE_LOOSE);
        static const char* fallback[] = {"UTF-8", "windows-1252", nullptr};
        g_mime_parser_options_set_fallback_charsets(o, fallback);
        return o;
    }();
    return options;
}

std::string Owned(char* text) {
    if (!text) return std::string();
    std::string s(text);
    g_free(text);
    return s;
}

// --- the header as received ----------------------------------------------

struct RawField {
    std::string name;   // before the colon of its first line; empty for a line without one
    std::string lines;  // the lines as read, line feeds included
};

bool IsBlankLine(std::string_view line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\n') return false;
    return true;
}

// The header lines of the file up to the line that ends the header (a line
// of nothing but blanks and tabs, as the header reader takes it).
bool ReadRawHeader(const char* path, std::vector<RawField>* fields) {
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return false;
    char piece[kRawPiece];
    std::string line;
    for (;;) {
        std::size_t n = platform::ReadTextPiece(file.get(), piece, sizeof piece);
        if (n == 0 && line.empty()) break;
        line.append(piece, n);
        if (n > 0 && line.back() != '\n') continue;  // the rest of a long line follows
        if (IsBlankLine(line)) break;
        bool continuation = line[0] == ' ' || line[0] == '\t';
        if (continuation && !fields->empty()) {
            fields->back().lines += line;
        } else {
            RawField field;
            std::size_t colon = line.find(':');
            std::size_t blank = line.find_first_of(" \t");
            if (colon != std::string::npos && (blank == std::string::npos || colon < blank))
                field.name = line.substr(0, colon);
            field.lines = line;
            fields->push_back(std::move(field));
        }
        line.clear();
        if (n == 0) break;
    }
    return true;
}

// The field's value after its colon, its lines joined.
std::string FieldValue(const RawField& field) {
    std::string value = field.lines.substr(field.name.size() + 1);
    value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
    return value;
}

bool NeedsDecoding(std::string_view value) {
    return value.find("=?") != std::string_view::npos || !platform::IsAscii(value);
}

// The field's value decoded (encoded words, 8-bit bytes) into Charset, as
// one clean line.
std::string DecodedValue(const RawField& field, const Settings& settings) {
    std::string utf8 =
        Owned(g_mime_utils_header_decode_text(ParserOptions(), FieldValue(field).c_str()));
    std::string value;
    platform::ConvertText(CleanHeaderValue(utf8), "UTF-8", settings.Charset.view(), &value);
    return value;
}

// --- what kind of mail -------------------------------------------------

bool IsAttachment(GMimeObject* object) {
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(object);
    return d && g_mime_content_disposition_is_attachment(d);
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

// A mail that the toss takes as it stands: no MIME-Version, or a single
// text/plain part in 7bit or 8bit whose header holds no encoded word and
// whose 8-bit text is already in Charset (or names no set).
bool TossedAsItStands(GMimeMessage* message, bool header_encoded, const Settings& settings) {
    if (!g_mime_object_get_header(GMIME_OBJECT(message), "MIME-Version")) return true;
    GMimeObject* top = g_mime_message_get_mime_part(message);
    if (!top) return !header_encoded;
    if (!GMIME_IS_PART(top) || !IsType(top, "text", "plain") || IsAttachment(top)) return false;
    GMimeContentEncoding encoding = g_mime_part_get_content_encoding(GMIME_PART(top));
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT && encoding != GMIME_CONTENT_ENCODING_7BIT &&
        encoding != GMIME_CONTENT_ENCODING_8BIT && encoding != GMIME_CONTENT_ENCODING_BINARY)
        return false;
    if (header_encoded) return false;
    if (encoding != GMIME_CONTENT_ENCODING_8BIT && encoding != GMIME_CONTENT_ENCODING_BINARY)
        return true;
    const char* charset = g_mime_object_get_content_type_parameter(top, "charset");
    if (!charset || !platform::CharsetKnown(charset)) return true;
    std::string name = platform::IconvCharsetName(charset);
    if (platform::SameCharset(name, "US-ASCII")) return true;
    return platform::SameCharset(name, settings.Charset.view());
}

// --- the parts -----------------------------------------------------------

// The first part of the subtype under text that is no attachment, outside
// forwarded messages.
GMimeObject* FindText(GMimeObject* object, const char* subtype, int depth) {
    if (!object || depth > kMaxDepth) return nullptr;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            if (GMimeObject* found =
                    FindText(g_mime_multipart_get_part(multipart, i), subtype, depth + 1))
                return found;
        return nullptr;
    }
    if (GMIME_IS_PART(object) && IsType(object, "text", subtype) && !IsAttachment(object))
        return object;
    return nullptr;
}

bool Contains(GMimeObject* object, GMimeObject* target, int depth) {
    if (!object || depth > kMaxDepth) return false;
    if (object == target) return true;
    if (!GMIME_IS_MULTIPART(object)) return false;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i)
        if (Contains(g_mime_multipart_get_part(multipart, i), target, depth + 1)) return true;
    return false;
}

// Every part with a body but the text, in the mail's order; of an
// alternative only the form that holds the text, else its first plain
// form, else its first form.
void CollectParts(GMimeObject* object, GMimeObject* text, int depth,
                  std::vector<GMimeObject*>* parts) {
    if (!object || depth > kMaxDepth) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        if (IsType(object, "multipart", "alternative") && count > 0) {
            GMimeObject* chosen = nullptr;
            for (int i = 0; i < count && !chosen; ++i)
                if (Contains(g_mime_multipart_get_part(multipart, i), text, depth + 1))
                    chosen = g_mime_multipart_get_part(multipart, i);
            for (int i = 0; i < count && !chosen; ++i)
                if (FindText(g_mime_multipart_get_part(multipart, i), "plain", depth + 1))
                    chosen = g_mime_multipart_get_part(multipart, i);
            if (!chosen) chosen = g_mime_multipart_get_part(multipart, 0);
            CollectParts(chosen, text, depth + 1, parts);
            return;
        }
        for (int i = 0; i < count; ++i)
            CollectParts(g_mime_multipart_get_part(multipart, i), text, depth + 1, parts);
        return;
    }
    if (object == text) return;
    if (GMIME_IS_MESSAGE_PART(object) || GMIME_IS_PART(object)) parts->push_back(object);
}

using Sink = std::function<bool(const char*, std::size_t)>;

// Decodes the part's body (a forwarded message: the message whole) into
// the sink; the number of bytes, or -1 when the sink refused them.
long long DecodePart(GMimeObject* object, const Sink& sink) {
    if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (!inner) return 0;
        GPointer<GMimeStream> memory(g_mime_stream_mem_new());
        g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, memory.get());
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
        if (!bytes || bytes->len == 0) return 0;
        if (!sink(reinterpret_cast<const char*>(bytes->data), bytes->len)) return -1;
        return bytes->len;
    }
    if (!GMIME_IS_PART(object)) return 0;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return 0;
    GMimeStream* source = g_mime_data_wrapper_get_stream(content);
    if (!source) return 0;
    g_mime_stream_reset(source);
    GPointer<GMimeStream> decoded(g_mime_stream_filter_new(source));
    GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
        encoding == GMIME_CONTENT_ENCODING_UUENCODE) {
        GPointer<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
    }
    std::vector<char> block(kDecodeBlock);
    long long total = 0;
    for (;;) {
        ssize_t n = g_mime_stream_read(decoded.get(), block.data(), block.size());
        if (n <= 0) break;
        if (!sink(block.data(), static_cast<std::size_t>(n))) return -1;
        total += n;
    }
    return total;
}

// --- the text ------------------------------------------------------------

// The set a part's bytes are in, as iconv names it; empty for bytes taken
// as they are (no charset and not UTF-8, or a charset iconv does not know).
std::string PartCharset(const char* declared, std::string_view bytes) {
    if (!declared || !*declared) {
        if (!platform::IsAscii(bytes) && platform::IsValidUtf8(bytes)) return "UTF-8";
        return std::string();
    }
    const char* mapped = g_mime_charset_iconv_name(declared);
    if (mapped && platform::CharsetKnown(mapped)) return platform::IconvCharsetName(mapped);
    return platform::IconvCharsetName(declared);
}

bool ParameterIs(GMimeObject* object, const char* name, const char* value) {
    const char* v = g_mime_object_get_content_type_parameter(object, name);
    return v && g_ascii_strcasecmp(v, value) == 0;
}

// The readable text of the part in Charset.
std::string PartText(GMimeObject* part, bool html, const Settings& settings) {
    std::string raw;
    DecodePart(part, [&raw](const char* data, std::size_t size) {
        raw.append(data, size);
        return true;
    });
    std::string charset =
        PartCharset(g_mime_object_get_content_type_parameter(part, "charset"), raw);
    std::string text;
    if (html) {
        if (charset.empty()) {
            text = HtmlToText(raw, nullptr);
        } else {
            std::string utf8;
            platform::ConvertText(raw, charset, "UTF-8", &utf8);
            text = HtmlToText(utf8, "UTF-8");
        }
        text = NormalizeLineEnds(text);
        charset = "UTF-8";
    } else {
        if (!charset.empty()) {
            platform::ConvertText(raw, charset, "UTF-8", &text);
            charset = "UTF-8";
        } else {
            text = std::move(raw);
        }
        text = NormalizeLineEnds(text);
        if (ParameterIs(part, "format", "flowed"))
            text = UnflowText(text, ParameterIs(part, "delsp", "yes"));
    }
    if (charset.empty()) return text;  // the bytes as they are
    std::string out;
    platform::ConvertText(text, charset, settings.Charset.view(), &out);
    return out;
}

// --- file names ----------------------------------------------------------

const char* ExtensionFor(GMimeObject* object) {
    struct TypeName {
        const char* type;
        const char* subtype;
        const char* extension;
    };
    static const TypeName kTypes[] = {
        {"text", "plain", ".txt"},       {"text", "html", ".html"},
        {"image", "jpeg", ".jpg"},       {"image", "png", ".png"},
        {"image", "gif", ".gif"},        {"application", "pdf", ".pdf"},
        {"application", "zip", ".zip"},  {"message", "rfc822", ".eml"},
        {"text", "calendar", ".ics"},    {"application", "pgp-signature", ".asc"},
    };
    for (const TypeName& t : kTypes)
        if (IsType(object, t.type, t.subtype)) return t.extension;
    return ".bin";
}

// The part's own file name, UTF-8 as GMime decoded it; empty without one.
std::string OwnFileName(GMimeObject* object) {
    const char* name = nullptr;
    if (GMIME_IS_PART(object)) name = g_mime_part_get_filename(GMIME_PART(object));
    if (!name) name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name) name = g_mime_object_get_content_type_parameter(object, "name");
    return name ? std::string(name) : std::string();
}

// Splits a name at its extension: a last "." that is not its first byte,
// with at most 16 bytes after it.
std::size_t ExtensionStart(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return name.size();
    return dot;
}

// The stem cut at a character boundary so that stem + tail fits the limit.
std::string FittedName(std::string_view stem, std::string_view tail, std::string_view charset) {
    std::size_t room = kMimeNameMax > tail.size() ? kMimeNameMax - tail.size() : 0;
    std::size_t keep = platform::CharacterCut(stem, room, charset);
    return std::string(stem.substr(0, keep)) + std::string(tail);
}

}  // namespace

std::string SafeMimeName(std::string_view utf8_name, std::string_view fallback_extension,
                         std::string_view charset) {
    std::size_t slash = utf8_name.find_last_of("/\\");
    if (slash != std::string_view::npos) utf8_name.remove_prefix(slash + 1);
    std::string name;
    platform::ConvertText(utf8_name, "UTF-8", charset, &name);
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c)) c = '_';
    }
    while (!name.empty() && (name.front() == ' ')) name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
    if (!name.empty() && name.front() == '.') name.front() = '_';
    if (name.empty()) name = "part" + std::string(fallback_extension);
    if (name.size() > kMimeNameMax) {
        std::size_t ext = ExtensionStart(name);
        name = FittedName(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext),
                          charset);
    }
    return name;
}

// The name with "-N" before its extension, cut to fit.
std::string NumberedMimeName(std::string_view name, int number, std::string_view charset) {
    std::size_t ext = ExtensionStart(name);
    std::string tail = "-" + std::to_string(number) + std::string(name.substr(ext));
    return FittedName(name.substr(0, ext), tail, charset);
}

namespace {

std::string FolderPath(const Settings& settings) {
    return platform::WithTrailingSeparator(settings.FileA.view());
}

bool NameTaken(const std::string& folder, const std::string& name,
               const std::vector<MimeFile>& files) {
    for (const MimeFile& f : files)
        if (platform::EqualNoCase(f.name, name)) return true;
    return platform::PathExists(folder + name);
}

// The first free form of the name: itself, then with -1, -2, ...
std::string FreeName(const std::string& folder, const std::string& name,
                     const std::vector<MimeFile>& files, std::string_view charset) {
    if (!NameTaken(folder, name, files)) return name;
    for (int n = 1; n < 100000; ++n) {
        std::string candidate = NumberedMimeName(name, n, charset);
        if (!NameTaken(folder, candidate, files)) return candidate;
    }
    return name;  // the commit then finds it taken and reports it
}

// Takes one part out: its name, its size, and (unless IgnoreF, or past the
// limit) its bytes in a temporary file beside its name in FileA.
void TakePart(RunState& run, GMimeObject* part, MimeMail* mail) {
    const Settings& s = run.settings;
    std::string folder = FolderPath(s);
    MimeFile file;
    file.name = FreeName(folder, SafeMimeName(OwnFileName(part), ExtensionFor(part), s.Charset.view()),
                         mail->files, s.Charset.view());
    std::size_t written = 0;
    for (const MimeFile& f : mail->files)
        if (f.file) ++written;
    bool write = !s.IgnoreF && written < kMimeFilesMax;
    if (write) {
        file.file = std::make_unique<platform::DurableFile>();
        if (!file.file->Open(folder + file.name, 0644)) {
            Warn(run, "Can't Open Attach File \"%s\"\n", (folder + file.name).c_str());
            file.file.reset();
            mail->failed = true;
        }
    }
    platform::DurableFile* out = file.file.get();
    bool failed = false;
    long long size = DecodePart(part, [out, &failed](const char* data, std::size_t n) {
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

// The subject for the header record: cut where the message's subject field
// would cut it when that cut falls inside a character.
void PutSubject(InboundHeader* header, const std::string& subject, std::string_view charset) {
    std::size_t keep = platform::CharacterCut(subject, decltype(header->subject)::kCapacity, charset);
    std::size_t field = platform::CharacterCut(subject, kSubjectWidth, charset);
    if (field < std::min(kSubjectWidth, subject.size())) keep = std::min(keep, field);
    header->subject.Assign(std::string_view(subject).substr(0, keep));
}

// Writes over the copy of the mail before and cuts it to its new length:
// the file keeps its blocks from mail to mail instead of giving them back
// and taking them again.
bool WriteCopy(const std::string& path, const std::string& bytes) {
    // A symbolic link standing under the copy's name is removed, never
    // written through.
    platform::Descriptor file(platform::OpenDescriptor(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600));
    if (!file.valid() && errno == ELOOP && platform::RemoveFile(path))
        file.Reset(platform::OpenDescriptor(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (!file.valid()) return false;
    return platform::WriteAt(file.get(), bytes.data(), bytes.size(), 0) &&
           platform::TruncateDescriptor(file.get(), static_cast<long long>(bytes.size()));
}

}  // namespace

namespace {

// The decoded copy is rewritten in place from mail to mail, which costs no
// new file each time, and goes when the program ends.
struct CopyKeeper {
    std::string path;
    ~CopyKeeper() {
        if (!path.empty()) platform::RemoveFile(path);
    }
};

CopyKeeper& Keeper() {
    static CopyKeeper keeper;
    return keeper;
}

}  // namespace

MimeMail::~MimeMail() = default;

const char* DecodeMimeMail(RunState& run, InboundHeader* header, const char* path,
                           MimeMail* mail) {
    const Settings& s = run.settings;
    std::string_view charset = s.Charset.view();

    std::vector<RawField> fields;
    if (!ReadRawHeader(path, &fields)) return path;
    bool header_encoded = false;
    for (const RawField& f : fields)
        if (!f.name.empty() && FieldValue(f).find("=?") != std::string::npos) header_encoded = true;

    platform::Descriptor fd(platform::OpenDescriptor(path, O_RDONLY));
    if (!fd.valid()) return path;
    GPointer<GMimeStream> stream(g_mime_stream_fs_new(fd.Release()));
    GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    GPointer<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), ParserOptions()));
    if (!message || TossedAsItStands(message.get(), header_encoded, s)) return path;

    Say(run, 2, "  Decoding MIME\n");
    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    GMimeObject* text_part = FindText(top, "plain", 0);
    bool html = false;
    if (!text_part) {
        text_part = FindText(top, "html", 0);
        html = text_part != nullptr;
    }
    std::string text;
    if (text_part) {
        text = PartText(text_part, html, s);
    } else if (top && GMIME_IS_MULTIPART(top)) {
        const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(top));
        if (prologue) {
            std::string raw = NormalizeLineEnds(prologue);
            std::string cs = PartCharset(nullptr, raw);
            if (cs.empty())
                text = raw;
            else
                platform::ConvertText(raw, cs, charset, &text);
        }
    }

    std::vector<GMimeObject*> parts;
    CollectParts(top, text_part, 0, &parts);
    mail->files.clear();
    mail->failed = false;
    mail->inboxPath = path;
    for (GMimeObject* part : parts) TakePart(run, part, mail);

    // The decoded copy: the header, the empty line, the text, the files.
    std::string copy;
    bool subject_seen = false;
    for (const RawField& f : fields) {
        bool decode = !f.name.empty() && NeedsDecoding(FieldValue(f));
        bool subject = !subject_seen && platform::StartsWithNoCase(f.lines, "Subject:");
        if (subject) subject_seen = true;
        if (!decode) {
            copy += f.lines;
            if (copy.back() != '\n') copy.push_back('\n');
            continue;
        }
        std::string value = DecodedValue(f, s);
        if (subject) PutSubject(header, value, charset);
        AppendBrokenLine(f.name + ": " + value, kMimeLineMax, charset, " ", &copy);
    }
    copy.push_back('\n');
    AppendTextLines(text, charset, &copy);
    if (!mail->files.empty()) {
        if (!text.empty()) copy.push_back('\n');
        for (const MimeFile& f : mail->files) {
            char size[64];
            std::snprintf(size, sizeof size, " (%lld bytes)%s", f.size,
                          f.file ? "" : ", not saved");
            AppendBrokenLine("Attached file: " + f.name + size, kMimeLineMax, charset, " ", &copy);
        }
    }

    mail->copyPath = std::string(s.TempDir.view()) + kMimeCopyName;
    if (!WriteCopy(mail->copyPath, copy)) {
        Warn(run, "Can't Write MIME Copy \"%s\"\n", mail->copyPath.c_str());
        platform::RemoveFile(mail->copyPath);
        mail->files.clear();
        return path;
    }
    Keeper().path = mail->copyPath;
    mail->decoded = true;
    mail->charsetKludge = "CHRS: " + FidoCharsetName(charset);
    return mail->copyPath.c_str();
}

void AddMimeCharset(RunState& run, const MimeMail& mail) {
    if (!mail.decoded) return;
    AddControlEntry(&run.buffers, mail.charsetKludge);
    FinishControlBlock(&run.buffers);
}

bool FinishMimeMail(RunState& run, MimeMail* mail, int delivered) {
    std::string folder = FolderPath(run.settings);
    bool whole = !mail->failed;
    if (delivered > 0) {
        for (MimeFile& f : mail->files) {
            if (!f.file) continue;
            Say(run, 1, "Saving Attached File: %s\n", f.name.c_str());
            bool saved = f.file->CommitNew(folder + f.name);
            // A file of the name that came since the mail was decoded: the next free number.
            for (int n = 1; !saved && errno == EEXIST && n < 1000; ++n)
                saved = f.file->CommitNew(
                    folder + NumberedMimeName(f.name, n, run.settings.Charset.view()));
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
