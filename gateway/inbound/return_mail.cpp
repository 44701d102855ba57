// Returned mail (see return_mail.h). The transit file is written whole to a
// temporary file and takes its name by a rename, so a symbolic link or a
// stale file standing under that name in TempDir is replaced, never
// followed or written into; SendTransit delivers and removes it. The parts
// of a delivery status notification are made and written by GMime.
#include "gateway/inbound/return_mail.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/gmime_objects.h"
#include "gateway/delivery/send_transit.h"
#include "gateway/delivery/transit_file.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// The null envelope sender of every returned mail.
constexpr char kNullSender[] = "<>";
// The header of the returned mail goes back up to this many bytes.
constexpr std::size_t kReturnedHeaderMax = 65536;

void AddLine(std::string* out, const char* format, const char* a, const char* b = "") {
    int n = std::snprintf(nullptr, 0, format, a, b);
    if (n <= 0) return;
    std::size_t at = out->size();
    out->resize(at + static_cast<std::size_t>(n) + 1);
    std::snprintf(out->data() + at, static_cast<std::size_t>(n) + 1, format, a, b);
    out->resize(at + static_cast<std::size_t>(n));
}

// The local part of an address, lower case.
std::string LocalPart(std::string_view address) {
    return platform::LowerAsciiText(address.substr(0, address.find('@')));
}

bool FromMailerDaemon(std::string_view address) {
    std::string local = LocalPart(address);
    return local == "mailer-daemon" || local == "mailer_daemon" || local == "postmaster";
}

// The fixed lines of every returned mail's header, up to its recipient.
std::string ReturnedHeader(const Settings& s, const char* return_path) {
    std::string mail = EnvelopeLine(kNullSender, return_path);
    AddLine(&mail, "From: MAILER-DAEMON@%s\n", s.MyDom.c_str());
    mail += "Full-name: Mail Postmaster\n";
    AddLine(&mail, "Organization: %s\n", s.MyOrg.c_str());
    mail += "Subject: Returned Mail\n";
    // Automatic answers (vacation notices, list robots) leave it alone.
    mail += "Auto-Submitted: auto-replied\n";
    AddLine(&mail, "To: %s\n", return_path);
    return mail;
}

// The returned text without MIME: the first part's text block, each of its
// carriage returns a line feed.
std::string PlainReturn(RunState& run, const ReturnedMail& r) {
    const Settings& s = run.settings;
    std::string mail = ReturnedHeader(s, r.return_path);
    mail += "\n";
    AddLine(&mail, "Unknown or Illegal user: %s@%s\n\n", r.name, s.MyDom.c_str());
    mail += "   ------ Unsent Message Follows ------\n";
    const WorkBuffers& b = run.buffers;
    if (b.TextBuffer != nullptr && r.text.end > r.text.start && r.text.end < b.TextBufferSize) {
        std::size_t at = mail.size();
        mail.append(b.TextBuffer + r.text.start, r.text.end - r.text.start);
        for (std::size_t i = at; i < mail.size(); ++i)
            if (mail[i] == '\r') mail[i] = '\n';
    }
    return mail;
}

// ---- The delivery status notification ----

// Text as valid UTF-8: a byte that is no part of a character becomes U+FFFD.
std::string ValidUtf8(std::string_view text) {
    return OwnedText(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
}

// The returned mail as it came in: its header whole (up to
// kReturnedHeaderMax bytes) and its body up to `room` bytes, each cut at a
// line end; CR LF line ends read as LF.
std::string ReturnedCopy(const char* path, std::size_t room) {
    std::string copy;
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return copy;
    if (room == 0) room = kReturnedHeaderMax;
    std::size_t limit = kReturnedHeaderMax + room;
    copy.resize(limit);
    copy.resize(std::fread(copy.data(), 1, limit, file.get()));
    std::string lf;
    lf.reserve(copy.size());
    for (std::size_t i = 0; i < copy.size(); ++i)
        if (!(copy[i] == '\r' && i + 1 < copy.size() && copy[i + 1] == '\n')) lf.push_back(copy[i]);
    copy.swap(lf);

    std::size_t body = std::string::npos;
    for (std::size_t at = 0; at < copy.size(); at = copy.find('\n', at) + 1) {
        std::size_t end = copy.find('\n', at);
        if (end == std::string::npos) break;
        if (copy.find_first_not_of(" \t", at) >= end) {  // the empty line
            body = end + 1;
            break;
        }
    }
    auto cut_at_line_end = [&copy](std::size_t from, std::size_t most) {
        if (copy.size() - from <= most) return;
        std::size_t end = copy.rfind('\n', from + most - 1);
        copy.resize(end == std::string::npos || end < from ? from : end + 1);
    };
    if (body == std::string::npos || body > kReturnedHeaderMax) {
        // No end of the header within reach: the header lines alone.
        cut_at_line_end(0, kReturnedHeaderMax);
        if (!copy.empty() && copy.back() != '\n') copy.push_back('\n');
        return copy;
    }
    cut_at_line_end(body, room);
    return copy;
}

GMimePart* LeafPart(const char* type, const char* subtype, const std::string& content,
                    GMimeContentEncoding encoding) {
    GMimePart* part = g_mime_part_new_with_type(type, subtype);
    GPointer<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
    GPointer<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part, wrapper.get());
    g_mime_part_set_content_encoding(part, encoding);
    return part;
}

bool HasEightBit(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

std::string StatusReturn(RunState& run, const ReturnedMail& r) {
    EnsureGMime();
    const Settings& s = run.settings;
    const char* domain = s.MyDom.c_str();

    std::string human = "Unknown or Illegal user: " + ValidUtf8(r.name) + "@" + ValidUtf8(domain) +
                        "\n\n   ------ Unsent Message Follows ------\n";
    GPointer<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(text.get(), human.c_str());
    g_mime_text_part_set_charset(text.get(), "utf-8");
    g_mime_part_set_content_encoding(
        GMIME_PART(text.get()),
        g_mime_part_get_best_content_encoding(GMIME_PART(text.get()), GMIME_ENCODING_CONSTRAINT_7BIT));

    std::string status = std::string("Reporting-MTA: dns; ") + domain + "\n\nFinal-Recipient: rfc822; " +
                         r.address + "@" + domain + "\nAction: failed\nStatus: 5.1.1\n";
    GPointer<GMimePart> report(LeafPart("message", "delivery-status", status,
                                        HasEightBit(status) ? GMIME_CONTENT_ENCODING_8BIT
                                                            : GMIME_CONTENT_ENCODING_7BIT));

    std::string copy = ReturnedCopy(r.mail_path, r.body_room);
    GPointer<GMimePart> returned(LeafPart("message", "rfc822", copy,
                                          HasEightBit(copy) ? GMIME_CONTENT_ENCODING_8BIT
                                                            : GMIME_CONTENT_ENCODING_7BIT));

    GPointer<GMimeMultipart> multipart(g_mime_multipart_new_with_subtype("report"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(multipart.get()), "report-type",
                                             "delivery-status");
    g_mime_multipart_add(multipart.get(), GMIME_OBJECT(text.get()));
    g_mime_multipart_add(multipart.get(), GMIME_OBJECT(report.get()));
    g_mime_multipart_add(multipart.get(), GMIME_OBJECT(returned.get()));

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_UNIX);
    char* written = g_mime_object_to_string(GMIME_OBJECT(multipart.get()), options);
    g_mime_format_options_free(options);

    std::string mail = ReturnedHeader(s, r.return_path);
    mail += "MIME-Version: 1.0\n";
    if (written != nullptr) mail += written;  // the multipart's own header, its empty line, its parts
    g_free(written);
    return mail;
}

}  // namespace

const char* WhyNotReturned(const InboundHeader& header) {
    std::string_view path = header.return_path.view();
    if (path.empty() || path == "<>") return "no return path";
    if (FromMailerDaemon(header.sender.view()) || FromMailerDaemon(path)) return "sent by a mailer daemon";
    if (header.automatic & kAutoSubmitted) return "automatic mail";
    if (header.automatic & (kBulkPrecedence | kListId)) return "list mail";
    return nullptr;
}

bool ReturnMail(RunState& run, const ReturnedMail& r) {
    if (r.return_path == nullptr || *r.return_path == '\0') return false;
    const Settings& s = run.settings;
    std::string path = std::string(s.TempDir.view()) + kReturnedMailName;
    std::string mail = s.Mime ? StatusReturn(run, r) : PlainReturn(run, r);

    platform::DurableFile transit;
    if (!transit.Open(path) || !transit.Write(mail.data(), mail.size()) || !transit.Commit()) {
        Warn(run, "Tollpost: Can't Open Transit File %s\n", path.c_str());
        RaiseExitCode(run.ExitCode, kExitMailLeft);  // the mail stays for the next run
        return false;
    }
    if (SendTransit(run, path.c_str())) return true;
    RaiseExitCode(run.ExitCode, kExitMailLeft);
    return false;
}

}  // namespace tollpost
