// The composed record of one outbound copy (see composed_mail.h).
#include "gateway/outbound/composed_mail.h"

#include <cstring>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/text_utils.h"
#include "gateway/outbound/text_lines.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// The text up to its first zero byte, as the C strings it is written from.
std::string UpToZero(std::string_view text) {
    return std::string(text.substr(0, text.find('\0')));
}

bool IsTearLine(const char* line) {
    return std::strncmp(line, "---", 3) == 0 && line[3] != '-';
}

bool IsRawLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == 0x8D || c == '\0'; }

// A line that may follow a tear line: empty, the origin line, a SEEN-BY or
// PATH line, or a control line.
bool IsTrailerLine(std::string_view line) {
    return line.empty() || line[0] == '\x01' || line.compare(0, 10, " * Origin:") == 0 ||
           platform::StartsWithNoCase(line, "SEEN-BY") || platform::StartsWithNoCase(line, "PATH:");
}

// True when nothing but trailer lines is left of the text after the line
// read last (the rest of that line, when it was wrapped, is still its own).
bool OnlyTrailerFollows(const OutboundMessage& m) {
    const char* text = m.text;
    std::size_t at = m.cursor;
    const std::size_t end = m.cursor + static_cast<std::size_t>(m.left > 0 ? m.left : 0);
    auto skip_line_end = [&] {
        if (at < end && text[at] == '\r' && at + 1 < end && text[at + 1] == '\n') ++at;
        if (at < end) ++at;
    };
    if (m.wrapped) {
        while (at < end && !IsRawLineEnd(static_cast<unsigned char>(text[at]))) ++at;
        skip_line_end();
    }
    while (at < end) {
        std::size_t start = at;
        while (at < end && !IsRawLineEnd(static_cast<unsigned char>(text[at]))) ++at;
        if (!IsTrailerLine(std::string_view(text + start, at - start))) return false;
        skip_line_end();
    }
    return true;
}

// The recipient lines: the address block as written, up to its first empty
// line, or "To:" with the copy's address.
void AddRecipients(RunState& run, OutboundMessage* m, std::int32_t entry, ComposedMail* mail) {
    if (HasAddressBlock(*m)) {
        // A line wrapped at TextWidth goes on as a folded header line, which
        // begins with a blank.
        char line[kTextLineMax + 2];
        bool continued = false;
        mail->header_closed = false;
        while (m->left > 0) {
            line[0] = ' ';
            NextTextLine(run.settings, m, line + 1);
            TrimTrailingBlanks(line + 1);
            const char* written = continued && line[1] != '\0' ? line : line + 1;
            continued = m->wrapped;
            if (written[0] == '\0') {
                mail->header_closed = true;
                break;
            }
            mail->fields.push_back(HeaderField{std::string(), written});
        }
        return;
    }
    std::string_view address = AddressEntry(run.Addresses, entry);
    if (!address.empty() && address[0] == 'T')
        mail->Add("To", UpToZero(address.substr(1)));
    else
        mail->Add("To", m->recipient.c_str());
}

// The body lines, with the tear-line rules.
void AddBody(RunState& run, OutboundMessage* m, ComposedMail* mail) {
    const Settings& s = run.settings;
    char line[kTextLineMax + 1];
    while (m->left > 0) {
        NextTextLine(s, m, line);
        if (!mail->torn && IsTearLine(line) && OnlyTrailerFollows(*m)) {
            mail->body.push_back(GatewayTearLine());
            std::memcpy(line, "___", 3);
            mail->torn = true;
        }
        if (mail->torn) {
            if (s.NoOutboundKludges && line[0] == '\x01') continue;
            if (s.NoOutboundSeenbys && platform::StartsWithNoCase(line, "SEEN")) continue;
            if (line[0] == '\0') break;
        }
        mail->body.push_back(line);
    }
}

}  // namespace

void ComposedMail::Add(std::string_view name, std::string_view value) {
    fields.push_back(HeaderField{std::string(name), UpToZero(value)});
}

std::string GatewayTearLine() { return std::string("--- Tollpost ") + kVersion; }

std::string FieldLine(const HeaderField& field) {
    return field.name.empty() ? field.value : field.name + ": " + field.value;
}

std::string_view FieldName(const HeaderField& field) {
    if (!field.name.empty()) return field.name;
    std::string_view line = field.value;
    std::size_t colon = line.find(": ");
    return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

bool HasAddressBlock(const OutboundMessage& m) {
    return m.length >= 3 && std::strncmp(m.text, "To:", 3) == 0;
}

ComposedMail ComposeCopy(RunState& run, OutboundMessage* m, std::int32_t entry, int copy_number) {
    const Settings& s = run.settings;
    std::string_view address = AddressEntry(run.Addresses, entry);
    if (!address.empty()) address.remove_prefix(1);  // the kind letter

    char scan[1024];
    std::snprintf(scan, sizeof scan, "scan %d %s to %.*s, %d bytes", copy_number, m->sender.c_str(),
                  static_cast<int>(address.size()), address.data(), static_cast<int>(m->stored_length));
    Say(run, 1, "%s\n", scan);

    Say(run, 2, "   Writing Header...\n");
    ComposedMail mail;
    mail.copy_number = copy_number;
    mail.marker = std::to_string(copy_number) + ' ' + m->sender.c_str() + ' ' + UpToZero(address) + ' ';
    mail.sender_name = UpToZero(m->full_name.view());
    mail.sender_address = UpToZero(m->sender.view());
    if (!m->full_name.empty()) mail.Add("Full-Name", m->full_name.c_str());
    mail.Add("Organization", s.MyOrg.c_str());
    mail.Add("Subject", m->subject.c_str());
    if (!m->message_id.empty()) mail.Add("Message-ID", m->message_id);
    mail.Add("X-Mailer", std::string("Tollpost ") + kVersion);
    AddRecipients(run, m, entry, &mail);

    Say(run, 2, "   Writing body...\n");
    AddBody(run, m, &mail);
    Say(run, 2, "   Message Written\n");

    mail.attached = m->attached;
    if (mail.attached) {
        mail.attachment_name = m->attachment_name.c_str();
        mail.attachment_path = UpToZero(m->attachment_path.view());
    }
    return mail;
}

void PutWorkLine(std::FILE* work, std::string_view line) {
    if (!line.empty() && static_cast<unsigned char>(line[0]) == kCopyMarker)
        std::putc(kCopyMarker, work);
    std::fwrite(line.data(), 1, line.size(), work);
    std::putc('\n', work);
}

const char* WorkLineContent(const char* line) {
    if (static_cast<unsigned char>(line[0]) == kCopyMarker &&
        static_cast<unsigned char>(line[1]) == kCopyMarker)
        return line + 1;
    return nullptr;
}

}  // namespace tollpost
