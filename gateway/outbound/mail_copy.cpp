// One copy of an outbound mail in the work file (see mail_copy.h).
#include "gateway/outbound/mail_copy.h"

#include <cstring>
#include <string_view>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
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

// The recipient lines: the address block as written, up to and with its
// first empty line, or "To:" and the empty line that ends the header.
void WriteRecipients(RunState& run, OutboundMessage* m, std::int32_t entry, std::FILE* work) {
    if (HasAddressBlock(*m)) {
        char line[kTextLineMax + 1];
        while (m->left > 0) {
            NextTextLine(run.settings, m, line);
            TrimTrailingBlanks(line);
            WriteWorkLine(work, line);
            if (line[0] == '\0') break;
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
        if (!torn && IsTearLine(line)) {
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

void WriteAttachment(RunState& run, const OutboundMessage& m, std::FILE* work) {
    std::fprintf(work, "\nbegin %o %s\n", 0644, m.attachmentName.c_str());
    std::FILE* file = platform::IsRegularFile(m.attachmentPath.view())
                          ? platform::OpenFile(m.attachmentPath.view(), "rb")
                          : nullptr;
    if (file != nullptr) {
        UUEncode(work, file);
        std::fclose(file);
    } else {
        Warn(run, "Tollpost: Can't open attached file %s\n", m.attachmentPath.c_str());
        std::fputs(" \n", work);  // the encoding of an empty file
    }
    std::fputs("end\n\n", work);
}

}  // namespace

bool HasAddressBlock(const OutboundMessage& m) {
    return m.length >= 3 && std::strncmp(m.text, "To:", 3) == 0;
}

void WriteCopy(RunState& run, OutboundMessage* m, std::int32_t entry, int copy_number,
               std::FILE* work) {
    const Settings& s = run.settings;
    std::string_view address = AddressEntry(run.Addresses, entry);
    if (!address.empty()) address.remove_prefix(1);  // the kind letter

    char scan[1024];
    std::snprintf(scan, sizeof scan, "scan %d %s to %.*s, %d bytes", copy_number, m->sender.c_str(),
                  static_cast<int>(address.size()), address.data(), static_cast<int>(m->length));
    Say(run, 1, "%s\n", scan);

    Say(run, 2, "   Writing Header...\n");
    std::fprintf(work, "%c%d %s %.*s \n", kCopyMarker, copy_number, m->sender.c_str(),
                 static_cast<int>(address.size()), address.data());
    std::fprintf(work, "From: %s\n", m->sender.c_str());
    if (!m->fullName.empty()) std::fprintf(work, "Full-Name: %s\n", m->fullName.c_str());
    std::fprintf(work, "Organization: %s\n", s.MyOrg.c_str());
    std::fprintf(work, "Subject: %s\n", m->subject.c_str());
    std::fprintf(work, "X-Mailer: Tollpost %s\n", kVersion);
    WriteRecipients(run, m, entry, work);

    Say(run, 2, "   Writing body...\n");
    bool torn = WriteBody(run, m, work);
    std::fputs("\n", work);
    Say(run, 2, "   Message Written\n");

    if (m->attached == 1) WriteAttachment(run, *m, work);
    if (!torn) std::fprintf(work, "--- Tollpost %s\n\n", kVersion);
}

const char* WorkLineContent(const char* line) {
    if (static_cast<unsigned char>(line[0]) == kCopyMarker &&
        static_cast<unsigned char>(line[1]) == kCopyMarker)
        return line + 1;
    return nullptr;
}

}  // namespace tollpost
