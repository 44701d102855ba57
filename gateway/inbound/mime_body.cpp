// MIME mail for the toss (see mime_body.h): which mail is decoded, its
// text and parts found (mime_parts.h), the parts taken out as files
// (mime_files.h) and the decoded copy written (mime_copy.h).
#include "gateway/inbound/mime_body.h"

#include <string>
#include <string_view>
#include <vector>

#include "gateway/common/console.h"
#include "gateway/inbound/mime_copy.h"
#include "gateway/inbound/mime_files.h"
#include "gateway/inbound/mime_header.h"
#include "gateway/inbound/mime_parts.h"
#include "gateway/msgbase/chrs_names.h"
#include "gateway/msgbase/message_blocks.h"
#include "platform/charset.h"

namespace tollpost {

namespace {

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

}  // namespace

MimeMail::~MimeMail() = default;

const char* DecodeMimeMail(RunState& run, InboundHeader* header, const char* path,
                           MimeMail* mail) {
    const Settings& s = run.settings;
    std::string_view charset = s.Charset.view();

    MimeHeader head;
    if (!ScanMimeHeader(path, &head) || !head.IsMime()) return path;
    GPointer<GMimeMessage> message = ParseMimeMessage(path, head);
    if (!message || TossedAsItStands(message.get(), head.encoded_words, s)) return path;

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
    mail->encoding_lines.clear();
    mail->failed = false;
    mail->inbox_path = path;
    MimeNamesInUse& in_use = MimeNamesOf(MimeFolderPath(s));
    for (GMimeObject* part : CollectMimeParts(top, text_part)) TakeMimePart(run, part, mail, &in_use);

    mail->copy_path = std::string(s.TempDir.view()) + kMimeCopyName;
    bool written = WriteDecodedCopy(path, text, header, mail, charset);
    if (!written) {
        Warn(run, "Can't Write MIME Copy \"%s\"\n", mail->copy_path.c_str());
        mail->files.clear();
        mail->encoding_lines.clear();
        return path;
    }
    mail->decoded = true;
    mail->charset_kludge = "CHRS: " + FidoCharsetName(charset);
    return mail->copy_path.c_str();
}

void AddMimeControl(RunState& run, const MimeMail& mail) {
    if (!mail.decoded) return;
    for (const std::string& line : mail.encoding_lines) AddControlEntry(&run.buffers, line);
    AddControlEntry(&run.buffers, mail.charset_kludge);
    FinishControlBlock(&run.buffers);
}

}  // namespace tollpost
