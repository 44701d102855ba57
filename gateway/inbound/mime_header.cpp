// The top-level header of a MIME mail as received (see mime_header.h).
// Owns nothing beyond a call: the file is opened, read to the end of its
// header and closed within ReadMimeHeader, and at most one field is held
// at a time.
#include "gateway/inbound/mime_header.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/path.h"
#include "platform/text_stream.h"

namespace tollpost {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// RFC 2045: a token is any character but blanks, controls and tspecials.
bool IsTokenCharacter(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && std::strchr("()<>@,;:\\\"/[]?=", c) == nullptr;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The first word of a value in lower case: up to a blank, ";" or "(".
std::string FirstWord(std::string_view value) {
    value = Trimmed(value);
    std::string word;
    for (char c : value) {
        if (IsBlank(c) || c == ';' || c == '(') break;
        word += platform::LowerAscii(c);
    }
    return word;
}

// The field as GMime reads a header field: every line after the first
// starts with a blank (a continuation line that the header-line rule took
// without one gets it), no zero bytes, a line feed at the end.
std::string ParserForm(const std::string& raw) {
    std::string out;
    out.reserve(raw.size() + 2);
    bool line_start = false;
    for (char c : raw) {
        if (c == '\0') continue;
        if (line_start && c != ' ' && c != '\t') out.push_back(' ');
        line_start = c == '\n';
        out.push_back(c);
    }
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    return out;
}

}  // namespace

bool ReadMimeHeader(const char* path, const std::function<void(const MimeHeaderField&)>& each,
                    long long* body_offset) {
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return false;
    HeaderPieceReader reader(file.get());
    MimeHeaderField field;
    HeaderFieldBound bound;
    bool ended = false;
    while (reader.Next()) {
        if (reader.kind == HeaderPieceKind::End) {
            ended = true;
            break;
        }
        std::size_t collapsed = std::strlen(reader.line);
        if (reader.kind == HeaderPieceKind::Field || bound.length == 0) {
            if (bound.length > 0) each(field);
            field = MimeHeaderField();
            if (reader.kind == HeaderPieceKind::Field)
                field.name.assign(reader.line, std::strchr(reader.line, ':') - reader.line);
            field.raw.assign(reader.raw());
            bound.Start(collapsed);
            continue;
        }
        if (field.raw.size() + reader.length <= kHeaderFieldMax && bound.Take(collapsed))
            field.raw.append(reader.raw());
        else
            field.cut = true;  // read and passed over
    }
    if (bound.length > 0) each(field);
    long long offset = platform::StreamOffset(file.get());
    if (!ended || offset < 0) {
        long long size = 0;
        offset = platform::FileSize(path, &size) ? size : 0;
    }
    *body_offset = offset;
    return true;
}

MimeFieldKind KindOfMimeField(std::string_view name) {
    if (platform::EqualNoCase(name, "MIME-Version")) return MimeFieldKind::Version;
    if (platform::EqualNoCase(name, "Content-Type")) return MimeFieldKind::ContentType;
    if (platform::EqualNoCase(name, "Content-Transfer-Encoding"))
        return MimeFieldKind::TransferEncoding;
    if (platform::EqualNoCase(name, "Content-Disposition")) return MimeFieldKind::Disposition;
    return MimeFieldKind::Other;
}

bool IsEncodingField(std::string_view name) {
    MimeFieldKind kind = KindOfMimeField(name);
    return kind == MimeFieldKind::Version || kind == MimeFieldKind::ContentType ||
           kind == MimeFieldKind::TransferEncoding;
}

std::string MimeFieldValue(const MimeHeaderField& field) {
    std::size_t colon = field.raw.find(':');
    std::string value = colon == std::string::npos ? field.raw : field.raw.substr(colon + 1);
    value.erase(std::remove(value.begin(), value.end(), '\n'), value.end());
    return value;
}

bool ReadableContentType(std::string_view value) {
    value = Trimmed(value);
    std::size_t i = 0;
    auto token = [&]() {
        std::size_t start = i;
        while (i < value.size() && IsTokenCharacter(value[i])) ++i;
        return i > start;
    };
    if (!token()) return false;
    if (i >= value.size() || value[i] != '/') return false;
    ++i;
    if (!token()) return false;
    while (i < value.size() && IsBlank(value[i])) ++i;
    return i == value.size() || value[i] == ';' || value[i] == '(';
}

bool MimeHeader::IsMime() const {
    if (version) return true;
    if (!content_type.empty() && ReadableContentType(content_type)) {
        std::string_view type = Trimmed(content_type);
        std::size_t end = 0;
        while (end < type.size() && type[end] != ';' && type[end] != '(' && !IsBlank(type[end]))
            ++end;
        if (!platform::EqualNoCase(type.substr(0, end), "text/plain")) return true;
    }
    if (transfer_encoding == "base64" || transfer_encoding == "quoted-printable") return true;
    return FirstWord(disposition) == "attachment";
}

bool ScanMimeHeader(const char* path, MimeHeader* header) {
    *header = MimeHeader();
    bool seen[5] = {};
    auto each = [header, &seen](const MimeHeaderField& field) {
        if (!field.name.empty() && field.raw.find("=?") != std::string::npos)
            header->encoded_words = true;
        MimeFieldKind kind = KindOfMimeField(field.name);
        if (kind == MimeFieldKind::Other || seen[static_cast<int>(kind)]) return;
        seen[static_cast<int>(kind)] = true;
        std::string value = MimeFieldValue(field);
        switch (kind) {
            case MimeFieldKind::Version:
                header->version = true;
                break;
            case MimeFieldKind::ContentType:
                header->content_type = value;
                if (!ReadableContentType(value)) {
                    header->for_parser += "Content-Type: text/plain; charset=us-ascii\n";
                    return;
                }
                break;
            case MimeFieldKind::TransferEncoding:
                header->transfer_encoding = FirstWord(value);
                break;
            case MimeFieldKind::Disposition:
                header->disposition = value;
                break;
            case MimeFieldKind::Other:
                return;
        }
        header->for_parser += ParserForm(field.raw);
    };
    if (!ReadMimeHeader(path, each, &header->body_offset)) return false;
    header->for_parser += "\n";
    return true;
}

}  // namespace tollpost
