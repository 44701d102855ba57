// One copy of an outbound mail in the work file (see mail_copy.h).
#include "gateway/outbound/mail_copy.h"

#include <cstring>
#include <string_view>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/mailbox.h"
#include "gateway/common/text_utils.h"
#include "gateway/outbound/text_lines.h"
#include "gateway/outbound/uuencode.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// One mail line and its line feed, escaped when it begins with the marker.
void WriteWorkLine(std::FILE* work, const char* line) {
    if (static_cast<unsigned char>(line[0]) == kCopyMarker) std::putc(kCopyMarker, work);
    std::fputs(line, work);
    std::putc('\n', work);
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

// The recipient lines: the address block as written, up to and with its
// first empty line, or "To:" and the empty line that ends the header.
void WriteRecipients(RunState& run, OutboundMessage* m, std::int32_t entry, std::FILE* work) {
    if (HasAddressBlock(*m)) {
        // A line wrapped at TextWidth goes on as a folded header line, which
        // begins with a blank.
        char line[kTextLineMax + 2];
        bool continued = false;
        while (m->left > 0) {
            line[0] = ' ';
            NextTextLine(run.settings, m, line + 1);
            TrimTrailingBlanks(line + 1);
            const char* written = continued && line[1] != '\0' ? line : line + 1;
            continued = m->wrapped;
            WriteWorkLine(work, written);
            if (written[0] == '\0') break;
        }
        return;
    }
    std::string_view address = AddressEntry(run.Addresses, entry);
    if (!address.empty() && address[0] == 'T')
        std::fprintf(work, "To: %.*s\n", static_cast<int>(address.size() - 1), address.data() + 1);
    else
        std::fprintf(work, "To: %s\n", m->recipient.c_str());
    std::fputs("\n", work);
}

// The body; true when it held a tear line.
bool WriteBody(RunState& run, OutboundMessage* m, std::FILE* work) {
    const Settings& s = run.settings;
    bool torn = false;
    char line[kTextLineMax + 1];
    while (m->left > 0) {
        NextTextLine(s, m, line);
        if (!torn && IsTearLine(line) && OnlyTrailerFollows(*m)) {
            std::fprintf(work, "--- Tollpost %s\n", kVersion);
            std::memcpy(line, "___", 3);
            torn = true;
        }
        if (torn) {
            if (s.NoOutboundKludges && line[0] == '\x01') continue;
            if (s.NoOutboundSeenbys && platform::StartsWithNoCase(line, "SEEN")) continue;
            if (line[0] == '\0') break;
        }
        WriteWorkLine(work, line);
    }
    return torn;
}

// The uuencoded file between its "begin" and "end" lines; false when the
// file could not be read to its end (the copy holds a cut attachment and
// must not go out).
bool WriteAttachment(RunState& run, const OutboundMessage& m, std::FILE* work) {
    std::fprintf(work, "\nbegin %o %s\n", 0644, m.attachmentName.c_str());
    std::FILE* file = platform::IsRegularFile(m.attachmentPath.view())
                          ? platform::OpenFile(m.attachmentPath.view(), "rb")
                          : nullptr;
    bool whole = true;
    if (file != nullptr) {
        whole = UUEncode(work, file);
        std::fclose(file);
        if (!whole) Warn(run, "Tollpost: Can't read attached file %s\n", m.attachmentPath.c_str());
    } else {
        Warn(run, "Tollpost: Can't open attached file %s\n", m.attachmentPath.c_str());
        std::fputs(" \n", work);  // the encoding of an empty file
    }
    std::fputs("end\n", work);
    return whole;
}

}  // namespace

bool HasAddressBlock(const OutboundMessage& m) {
    return m.length >= 3 && std::strncmp(m.text, "To:", 3) == 0;
}

bool WriteCopy(RunState& run, OutboundMessage* m, std::int32_t entry, int copy_number,
               std::FILE* work) {
    const Settings& s = run.settings;
    std::string_view address = AddressEntry(run.Addresses, entry);
    if (!address.empty()) address.remove_prefix(1);  // the kind letter

    char scan[1024];
    std::snprintf(scan, sizeof scan, "scan %d %s to %.*s, %d bytes", copy_number, m->sender.c_str(),
                  static_cast<int>(address.size()), address.data(), static_cast<int>(m->storedLength));
    Say(run, 1, "%s\n", scan);

    Say(run, 2, "   Writing Header...\n");
    std::fprintf(work, "%c%d %s %.*s \n", kCopyMarker, copy_number, m->sender.c_str(),
                 static_cast<int>(address.size()), address.data());
    std::fprintf(work, "From: %s\n", MailboxText(m->fullName.view(), m->sender.view()).c_str());
    if (!m->fullName.empty()) std::fprintf(work, "Full-Name: %s\n", m->fullName.c_str());
    std::fprintf(work, "Organization: %s\n", s.MyOrg.c_str());
    std::fprintf(work, "Subject: %s\n", m->subject.c_str());
    if (!m->messageId.empty()) std::fprintf(work, "Message-ID: %s\n", m->messageId.c_str());
    if (!m->inReplyTo.empty())
        std::fprintf(work, "In-Reply-To: %s\nReferences: %s\n", m->inReplyTo.c_str(), m->inReplyTo.c_str());
    std::fprintf(work, "X-Mailer: Tollpost %s\n", kVersion);
    WriteRecipients(run, m, entry, work);

    Say(run, 2, "   Writing body...\n");
    bool torn = WriteBody(run, m, work);
    Say(run, 2, "   Message Written\n");

    // The mail never ends in an empty line: the one after the body parts
    // it from what follows, when something does.
    bool attach = m->attached == 1;
    if (attach || !torn) std::fputs("\n", work);
    bool whole = !attach || WriteAttachment(run, *m, work);
    if (!torn) std::fprintf(work, "%s--- Tollpost %s\n", attach ? "\n" : "", kVersion);
    return whole;
}

const char* WorkLineContent(const char* line) {
    if (static_cast<unsigned char>(line[0]) == kCopyMarker &&
        static_cast<unsigned char>(line[1]) == kCopyMarker)
        return line + 1;
    return nullptr;
}

}  // namespace tollpost
