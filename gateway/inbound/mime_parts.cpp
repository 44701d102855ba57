// The parts of a MIME mail through GMime (see mime_parts.h). Owns nothing
// beyond a call but GMime's set-up for the run; the parsed message and its
// streams belong to the caller's GPointer.
#include "gateway/inbound/mime_parts.h"

#include <fcntl.h>

#include "gateway/inbound/mime_html.h"
#include "gateway/inbound/mime_text.h"
#include "platform/charset.h"
#include "platform/files.h"

namespace tollpost {

namespace {

// Nesting deeper than this is not looked into; GMime itself keeps less.
constexpr int kMaxDepth = 2048;
// Decoded bytes are read from GMime in blocks of this many.
constexpr std::size_t kDecodeBlock = 65536;
// A decoded stream that gives nothing this many times in a row has ended.
constexpr int kEmptyReadsMax = 64;

std::string FirstWord(const char* value) {
    std::string word;
    if (!value) return word;
    while (*value == ' ' || *value == '\t') ++value;
    for (; *value && *value != ' ' && *value != '\t' && *value != ';' && *value != '('; ++value)
        word += *value;
    return word;
}

bool ParameterIs(GMimeObject* object, const char* name, const char* value) {
    const char* v = g_mime_object_get_content_type_parameter(object, name);
    return v && g_ascii_strcasecmp(v, value) == 0;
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
    if (GMIME_IS_PART(object) && IsMimeType(object, "text", subtype) && !IsMimeAttachment(object))
        return object;
    return nullptr;
}

// Of an alternative only the form that holds the text, else its first
// plain form, else its first form.
void CollectParts(GMimeObject* object, GMimeObject* text, int depth,
                  std::vector<GMimeObject*>* parts) {
    if (!object || depth > kMaxDepth) return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        int count = g_mime_multipart_get_count(multipart);
        if (IsMimeType(object, "multipart", "alternative") && count > 0) {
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

// Bytes of no declared set in `charset`: UTF-8 converted, others as they are.
std::string InCharset(std::string_view raw, std::string_view charset) {
    std::string cs = PartCharset(nullptr, raw);
    if (cs.empty()) return std::string(raw);
    std::string out;
    platform::ConvertText(raw, cs, charset, &out);
    return out;
}

}  // namespace

GMimeParserOptions* MimeParserOptions() {
    static GMimeParserOptions* options = [] {
        EnsureGMime();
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

GPointer<GMimeMessage> ParseMimeMessage(const char* path, const MimeHeader& header) {
    MimeParserOptions();
    platform::Descriptor fd(platform::OpenDescriptor(path, O_RDONLY));
    if (!fd.valid()) return nullptr;
    GPointer<GMimeStream> file(g_mime_stream_fs_new(fd.Release()));
    GPointer<GMimeStream> body(g_mime_stream_substream(file.get(), header.body_offset, -1));
    GPointer<GMimeStream> head(
        g_mime_stream_mem_new_with_buffer(header.for_parser.data(), header.for_parser.size()));
    GPointer<GMimeStream> mail(g_mime_stream_cat_new());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(mail.get()), head.get());
    g_mime_stream_cat_add_source(GMIME_STREAM_CAT(mail.get()), body.get());
    GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(mail.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return GPointer<GMimeMessage>(g_mime_parser_construct_message(parser.get(), MimeParserOptions()));
}

bool HasUnknownEncoding(GMimeObject* object) {
    if (!GMIME_IS_PART(object)) return false;
    std::string word = FirstWord(g_mime_object_get_header(object, "Content-Transfer-Encoding"));
    return !word.empty() &&
           g_mime_content_encoding_from_string(word.c_str()) == GMIME_CONTENT_ENCODING_DEFAULT;
}

bool IsMimeType(GMimeObject* object, const char* type, const char* subtype) {
    if (HasUnknownEncoding(object))
        return g_ascii_strcasecmp(type, "application") == 0 &&
               (subtype[0] == '*' || g_ascii_strcasecmp(subtype, "octet-stream") == 0);
    const char* raw = g_mime_object_get_header(object, "Content-Type");
    if (raw && !ReadableContentType(raw) && !GMIME_IS_MULTIPART(object) &&
        !GMIME_IS_MESSAGE_PART(object))
        return g_ascii_strcasecmp(type, "text") == 0 &&
               (subtype[0] == '*' || g_ascii_strcasecmp(subtype, "plain") == 0);
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

bool IsMimeAttachment(GMimeObject* object) {
    GMimeContentDisposition* d = g_mime_object_get_content_disposition(object);
    return d && g_mime_content_disposition_is_attachment(d);
}

GMimeObject* MimeBodyOf(GMimeMessage* message, std::vector<GPointer<GMimeMessage>>* held,
                        GMimeMessage** inner) {
    *inner = nullptr;
    GMimeObject* object = g_mime_message_get_mime_part(message);
    for (int depth = 0; object && depth < kMimeInnerMax; ++depth) {
        GMimeMessage* next = nullptr;
        if (GMIME_IS_MESSAGE_PART(object)) {
            next = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        } else if (GMIME_IS_PART(object) && IsMimeType(object, "message", "rfc822")) {
            // Sent encoded: GMime keeps it a part; its decoded bytes are the message.
            GPointer<GMimeStream> bytes(g_mime_stream_mem_new());
            DecodeMimePart(object, [&bytes](const char* data, std::size_t n) {
                return g_mime_stream_write(bytes.get(), data, n) == static_cast<ssize_t>(n);
            });
            g_mime_stream_reset(bytes.get());
            GPointer<GMimeParser> parser(g_mime_parser_new_with_stream(bytes.get()));
            g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
            GPointer<GMimeMessage> parsed(
                g_mime_parser_construct_message(parser.get(), MimeParserOptions()));
            next = parsed.get();
            if (parsed) held->push_back(std::move(parsed));
        }
        if (!next || !g_mime_message_get_mime_part(next)) break;
        *inner = next;
        object = g_mime_message_get_mime_part(next);
    }
    return *inner ? g_mime_message_get_mime_part(*inner) : g_mime_message_get_mime_part(message);
}

std::string MimeInnerHeaderText(GMimeMessage* inner, std::string_view charset) {
    std::string utf8;
    auto line = [&utf8](const char* name, std::string value) {
        value = CleanHeaderValue(value);
        if (value.empty()) return;
        utf8 += name;
        utf8 += ": ";
        utf8 += value;
        utf8 += '\n';
    };
    if (InternetAddressList* from = g_mime_message_get_from(inner)) {
        line("From", OwnedText(internet_address_list_to_string(from, nullptr, FALSE)));
    }
    const char* date = g_mime_object_get_header(GMIME_OBJECT(inner), "Date");
    line("Date", date ? date : "");
    const char* subject = g_mime_message_get_subject(inner);
    line("Subject", subject ? subject : "");
    if (utf8.empty()) return utf8;
    utf8 += '\n';
    std::string out;
    platform::ConvertText(utf8, "UTF-8", charset, &out);
    return out;
}

GMimeObject* FindMimeText(GMimeObject* object, const char* subtype) {
    return FindText(object, subtype, 0);
}

std::vector<GMimeObject*> CollectMimeParts(GMimeObject* top, GMimeObject* text) {
    std::vector<GMimeObject*> parts;
    CollectParts(top, text, 0, &parts);
    return parts;
}

long long DecodeMimePart(GMimeObject* object, const MimeSink& sink) {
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
    if (!HasUnknownEncoding(object) && (encoding == GMIME_CONTENT_ENCODING_BASE64 ||
                                        encoding == GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE ||
                                        encoding == GMIME_CONTENT_ENCODING_UUENCODE)) {
        GPointer<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
    }
    std::vector<char> block(kDecodeBlock);
    long long total = 0;
    // A filter may give nothing for a block of its input (white space
    // between base64 lines) before the end: only the stream's end ends it,
    // or a stream that keeps giving nothing.
    for (int empty = 0; empty < kEmptyReadsMax;) {
        ssize_t n = g_mime_stream_read(decoded.get(), block.data(), block.size());
        if (n < 0) break;
        if (n == 0) {
            if (g_mime_stream_eos(decoded.get())) break;
            ++empty;
            continue;
        }
        empty = 0;
        if (!sink(block.data(), static_cast<std::size_t>(n))) return -1;
        total += n;
    }
    return total;
}

std::string MimePartText(GMimeObject* part, bool html, std::string_view charset) {
    std::string raw;
    DecodeMimePart(part, [&raw](const char* data, std::size_t size) {
        raw.append(data, size);
        return true;
    });
    std::string set = PartCharset(g_mime_object_get_content_type_parameter(part, "charset"), raw);
    std::string text;
    if (html) {
        if (set.empty()) {
            text = HtmlToText(raw, nullptr);
        } else {
            std::string utf8;
            platform::ConvertText(raw, set, "UTF-8", &utf8);
            text = HtmlToText(utf8, "UTF-8");
        }
        text = NormalizeLineEnds(text);
        set = "UTF-8";
    } else {
        if (!set.empty()) {
            platform::ConvertText(raw, set, "UTF-8", &text);
            set = "UTF-8";
        } else {
            text = std::move(raw);
        }
        text = NormalizeLineEnds(text);
        if (ParameterIs(part, "format", "flowed"))
            text = UnflowText(text, ParameterIs(part, "delsp", "yes"));
    }
    if (set.empty()) return text;  // the bytes as they are
    std::string out;
    platform::ConvertText(text, set, charset, &out);
    return out;
}

std::string MimeOuterText(GMimeObject* object, std::string_view charset) {
    if (!object || !GMIME_IS_MULTIPART(object)) return std::string();
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    std::string text;
    for (const char* outer :
         {g_mime_multipart_get_prologue(multipart), g_mime_multipart_get_epilogue(multipart)}) {
        if (!outer) continue;
        std::string piece = InCharset(NormalizeLineEnds(outer), charset);
        if (piece.find_first_not_of(" \t\n") == std::string::npos) continue;
        if (!text.empty() && text.back() != '\n') text.push_back('\n');
        text += piece;
    }
    return text;
}

}  // namespace tollpost
