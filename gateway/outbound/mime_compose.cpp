// MIME composition of outbound mail (see mime_compose.h).
//
// The copy is composed as the plain composition composes it (ComposeCopy)
// and that record written in MIME's form: so the rules that decide the
// addresses, the body and its tear line stay in one place.
#include "gateway/outbound/mime_compose.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <gmime/gmime.h>

#include "gateway/common/console.h"
#include "gateway/common/gmime_objects.h"
#include "gateway/common/mailbox.h"
#include "gateway/outbound/composed_mail.h"
#include "gateway/msgbase/chrs_names.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// The attached file is read in blocks of this many bytes (a whole number
// of base64 lines).
constexpr std::size_t kAttachmentBlock = 57 * 1024;

std::string ToUtf8(std::string_view text, std::string_view charset) {
    if (platform::IsAscii(text)) return std::string(text);
    std::string out;
    platform::ConvertText(text, charset, "UTF-8", &out);
    return out;
}

// Puts every line (each ending in a line feed) into the work file.
void PutWorkLines(std::FILE* work, std::string_view lines) {
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        PutWorkLine(work, lines.substr(start, end - start));
        start = end + 1;
    }
}

std::string CharsetInControl(const char* block, std::size_t size) {
    std::size_t i = 0;
    while (i < size && block[i] != '\0') {
        std::size_t end = i + 1;
        while (end < size && block[end] != '\0' && block[end] != '\x01') ++end;
        std::string set = CharsetOfKludge(std::string_view(block + i, end - i));
        if (!set.empty()) return set;
        i = end;
    }
    return std::string();
}

// The CHRS lines that some editors put at the start of the text itself.
std::string CharsetInText(const char* text, std::size_t size) {
    std::size_t i = 0;
    while (i < size && text[i] == '\x01') {
        std::size_t end = i;
        while (end < size && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
        std::string set = CharsetOfKludge(std::string_view(text + i, end - i));
        if (!set.empty()) return set;
        while (end < size && (text[end] == '\r' || text[end] == '\n')) ++end;
        i = end;
    }
    return std::string();
}

struct TypeOfName {
    const char* extension;
    const char* type;
};

constexpr TypeOfName kTypes[] = {
    {".pdf", "application/pdf"}, {".zip", "application/zip"}, {".txt", "text/plain"},
    {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},     {".png", "image/png"},
    {".gif", "image/gif"},       {".htm", "text/html"},       {".html", "text/html"},
};

const char* TypeOf(std::string_view name) {
    for (const TypeOfName& t : kTypes)
        if (platform::EndsWithNoCase(name, t.extension)) return t.type;
    return "application/octet-stream";
}

// A Content-Type or Content-Disposition value with the file's name as its
// parameter, encoded (RFC 2231, UTF-8) when the name is not ASCII.
std::string ParameterValue(const char* head, const char* parameter, const std::string& name,
                           bool disposition) {
    char* encoded;
    if (disposition) {
        GMimeContentDisposition* d = g_mime_content_disposition_new();
        g_mime_content_disposition_set_disposition(d, head);
        g_mime_content_disposition_set_parameter(d, parameter, name.c_str());
        GMimeParam* p =
            g_mime_param_list_get_parameter(g_mime_content_disposition_get_parameters(d), parameter);
        if (p) g_mime_param_set_charset(p, "utf-8");
        encoded = g_mime_content_disposition_encode(d, nullptr);
        g_object_unref(d);
    } else {
        GMimeContentType* t = g_mime_content_type_parse(nullptr, head);
        g_mime_content_type_set_parameter(t, parameter, name.c_str());
        GMimeParam* p =
            g_mime_param_list_get_parameter(g_mime_content_type_get_parameters(t), parameter);
        if (p) g_mime_param_set_charset(p, "utf-8");
        encoded = g_mime_content_type_encode(t, nullptr);
        g_object_unref(t);
    }
    std::string value = OwnedText(encoded);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    return value;
}

// The attached file as a base64 part's body, straight into the work file.
// False when the file could not be read to its end (the part is cut).
bool WriteBase64File(RunState& run, const std::string& path, std::FILE* work) {
    std::FILE* file = platform::IsRegularFile(path) ? platform::OpenFile(path, "rb") : nullptr;
    if (file == nullptr) {
        Warn(run, "Tollpost: Can't open attached file %s\n", path.c_str());
        return true;
    }
    std::vector<unsigned char> in(kAttachmentBlock);
    std::vector<unsigned char> out(GMIME_BASE64_ENCODE_LEN(kAttachmentBlock) + 8);
    int state = 0;
    guint32 save = 0;
    for (;;) {
        std::size_t n = std::fread(in.data(), 1, in.size(), file);
        if (n == 0) break;
        std::size_t k = g_mime_encoding_base64_encode_step(in.data(), n, out.data(), &state, &save);
        std::fwrite(out.data(), 1, k, work);
    }
    std::size_t k = g_mime_encoding_base64_encode_close(nullptr, 0, out.data(), &state, &save);
    std::fwrite(out.data(), 1, k, work);
    bool whole = std::ferror(file) == 0;
    std::fclose(file);
    if (!whole) Warn(run, "Tollpost: Can't read attached file %s\n", path.c_str());
    return whole;
}

// A boundary that starts none of the text's lines.
std::string Boundary(int copy_number, const std::string& text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
    for (unsigned tries = 0;; ++tries) {
        char boundary[64];
        std::snprintf(boundary, sizeof boundary, "=_Tollpost_%d_%08x_%u", copy_number, hash, tries);
        std::string line = std::string("\n--") + boundary;
        if (text.compare(0, line.size() - 1, line.substr(1)) != 0 &&
            text.find(line) == std::string::npos)
            return boundary;
    }
}

// The From: value with the full name in UTF-8, as encoded words where it
// is not ASCII; the address as the plain composition has it.
std::string MimeMailbox(const ComposedMail& mail, const std::string& name_set,
                        const std::string& address_set) {
    std::string address = ToUtf8(mail.sender_address, address_set);
    std::string name = ToUtf8(mail.sender_name, name_set);
    if (platform::IsAscii(name)) return MailboxText(name, address);
    // GMime writes the phrase: encoded words, and quoted strings only for
    // the ASCII words that need them.
    std::string clean = CleanName(name);
    return MailboxWithDisplay(OwnedText(g_mime_utils_header_encode_phrase(nullptr, clean.c_str(), "utf-8")),
                              address);
}

}  // namespace

std::string MessageCharset(const RunState& run, const OutboundMessage& m) {
    const WorkBuffers& b = run.buffers;
    std::string set;
    // Only the bytes read for this message: a control block stored without
    // its closing zero is followed in the buffer by an earlier message's.
    if (b.ControlBuffer)
        set = CharsetInControl(b.ControlBuffer,
                               std::min<std::size_t>(m.control_length, b.ControlBufferSize));
    if (set.empty() && m.text) set = CharsetInText(m.text, m.length);
    if (set.empty()) set = platform::IconvCharsetName(run.settings.Charset.view());
    return set.empty() ? std::string("CP437") : set;
}

std::string EncodedHeaderValue(std::string_view utf8) {
    if (platform::IsAscii(utf8)) return std::string(utf8);
    EnsureGMime();
    std::string text(utf8);
    return OwnedText(g_mime_utils_header_encode_text(nullptr, text.c_str(), "utf-8"));
}

std::string QuotedPrintable(std::string_view text) {
    EnsureGMime();
    std::vector<unsigned char> out(GMIME_QP_ENCODE_LEN(text.size()) + 16);
    int state = -1;  // the encoder's starting state
    guint32 save = 0;
    std::size_t n = g_mime_encoding_quoted_encode_close(
        reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(), &state, &save);
    return std::string(reinterpret_cast<const char*>(out.data()), n);
}

bool WriteMimeCopy(RunState& run, OutboundMessage* m, std::int32_t entry, int copy_number,
                   std::FILE* work) {
    return WriteMimeForm(run, *m, ComposeCopy(run, m, entry, copy_number), work);
}

bool WriteMimeForm(RunState& run, const OutboundMessage& m, const ComposedMail& mail,
                   std::FILE* work) {
    EnsureGMime();
    std::string text_set = MessageCharset(run, m);
    std::string bbs_set = platform::IconvCharsetName(run.settings.Charset.view());
    if (bbs_set.empty()) bbs_set = text_set;

    // The header: the values in UTF-8, the names and subject encoded where
    // they are not ASCII; the MIME lines after X-Mailer.
    std::vector<std::string> header;
    header.push_back("From: " + MimeMailbox(mail, bbs_set, text_set));
    bool mime_lines_placed = false;
    for (const HeaderField& field : mail.fields) {
        std::string_view name = FieldName(field);
        const std::string* set = name == "Full-Name" || name == "Organization" ? &bbs_set
                                 : name == "Subject"                          ? &text_set
                                                                              : nullptr;
        if (set != nullptr) {
            std::string_view value = field.name.empty()
                                         ? std::string_view(field.value).substr(name.size() + 2)
                                         : std::string_view(field.value);
            header.push_back(std::string(name) + ": " + EncodedHeaderValue(ToUtf8(value, *set)));
        } else {
            header.push_back(ToUtf8(FieldLine(field), text_set));
        }
        if (!mime_lines_placed && name == "X-Mailer") {
            header.push_back("MIME-Version: 1.0");
            header.push_back("");  // the content lines go here
            mime_lines_placed = true;
        }
    }
    if (!mime_lines_placed) {
        header.push_back("MIME-Version: 1.0");
        header.push_back("");
    }

    // The text in UTF-8, and its transfer encoding; the gateway's tear line
    // after an empty line when the text has none of its own.
    std::vector<std::string> lines = mail.body;
    if (!mail.torn) {
        if (mail.header_closed) lines.emplace_back();
        lines.push_back(GatewayTearLine());
    }
    std::string text;
    bool long_line = false;
    for (const std::string& plain : lines) {
        std::string line = ToUtf8(plain, text_set);
        if (line.size() > kMimeLineLimit) long_line = true;
        text += line;
        text.push_back('\n');
    }
    const char* encoding = long_line ? "quoted-printable" : "8bit";
    std::string body = long_line ? QuotedPrintable(text) : text;
    std::string text_type = "text/plain; charset=utf-8";

    std::string boundary;
    if (mail.attached) boundary = Boundary(mail.copy_number, body);
    for (std::string& line : header) {
        if (!line.empty()) continue;
        if (mail.attached) {
            line = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"";
        } else {
            line = "Content-Type: " + text_type + "\nContent-Transfer-Encoding: " + encoding;
        }
        break;
    }
    std::putc(kCopyMarker, work);
    PutWorkLine(work, mail.marker);
    for (const std::string& line : header) PutWorkLines(work, line + "\n");
    std::putc('\n', work);

    if (!mail.attached) {
        PutWorkLines(work, body);
        return true;
    }
    PutWorkLine(work, "--" + boundary);
    PutWorkLine(work, "Content-Type: " + text_type);
    PutWorkLine(work, std::string("Content-Transfer-Encoding: ") + encoding);
    PutWorkLine(work, "");
    PutWorkLines(work, body);
    // The line end before a boundary belongs to the boundary: this one keeps
    // the text's last line end in the text.
    PutWorkLine(work, "");
    std::string name = ToUtf8(mail.attachment_name, text_set);
    PutWorkLine(work, "--" + boundary);
    PutWorkLine(work, "Content-Type: " + ParameterValue(TypeOf(name), "name", name, false));
    PutWorkLine(work, "Content-Disposition: " + ParameterValue("attachment", "filename", name, true));
    PutWorkLine(work, "Content-Transfer-Encoding: base64");
    PutWorkLine(work, "");
    bool whole = WriteBase64File(run, mail.attachment_path, work);
    PutWorkLine(work, "--" + boundary + "--");
    return whole;
}

}  // namespace tollpost
