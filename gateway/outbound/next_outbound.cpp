// Taking the next outbound message of an open area (see outbound_message.h).
#include "gateway/outbound/outbound_message.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/text_utils.h"
#include "gateway/outbound/message_identity.h"
#include "gateway/users/user_lookup.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

char* SpacesToDots(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == ' ') *p = '.';
    return text;
}

char* DotsToSpaces(char* text) {
    for (char* p = text; *p; ++p)
        if (*p == '.') *p = ' ';
    return text;
}

char* LowerCase(char* text) {
    for (char* p = text; *p; ++p)
        *p = platform::LowerAscii(*p);
    return text;
}

namespace {

// A header field copied into a zero-terminated buffer of width + 1 bytes.
// A carriage return or line feed in it becomes a blank: the value goes into
// one header line of the mail and into the work file's copy marker line,
// which a line end inside it would split.
void OneLineCopy(std::string_view field, char* out) {
    std::size_t n = 0;
    for (char c : field) out[n++] = (c == '\r' || c == '\n') ? ' ' : c;
    out[n] = '\0';
}

bool BeginsWithToNoCase(const char* text, std::uint32_t length) {
    return length >= 3 && (text[0] == 'T' || text[0] == 't') && (text[1] == 'O' || text[1] == 'o') &&
           text[2] == ':';
}

// The attachment's name: what follows the last separator of its path.
std::string_view AttachmentName(std::string_view path) {
    std::size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The sender address and full name by the form of the collapsed from-name.
// False when the sender cannot be made (a BBS name the user directory does
// not know, or an empty address).
bool MakeSender(RunState& run, const UserDirectory& users, const AreaSpec& scan_area, char* from,
                OutboundMessage* m) {
    const Settings& s = run.settings;
    m->full_name.Clear();
    if (char* open = std::strchr(from, '<')) {
        char* close = std::strchr(open + 1, '>');
        std::string_view address(open + 1, close ? static_cast<std::size_t>(close - open - 1)
                                                 : std::strlen(open + 1));
        m->sender.Assign(address);
        m->full_name.Assign(std::string_view(from, static_cast<std::size_t>(open - from)));
        return !m->sender.empty();
    }
    if (char* at = std::strchr(from, '@')) {
        std::string address(from, static_cast<std::size_t>(at - from + 1));
        address += scan_area.name.view();
        m->sender.Assign(address);
        SpacesToDots(m->sender.data());
        LowerCase(m->sender.data());
    } else {
        DotsToSpaces(from);
        std::optional<std::string> name = LookupInternetName(s, users, from);
        if (!name) return false;
        FixedText<256> internet(*name);
        CollapseBlanks(internet.data());
        SpacesToDots(internet.data());
        std::string address = std::string(internet.view()) + '@' + std::string(scan_area.name.view());
        m->sender.Assign(address);  // cut to its field
        LowerCase(m->sender.data());
    }
    // The full name: the Internet name with its dots made blanks, as the
    // toss looks a name up ("ingrid.larsen" is "ingrid larsen"), then the
    // name as it stands (an alias such as "j.smith").
    std::string_view key = m->sender.view();
    key = key.substr(0, key.find('@'));
    std::string blanks(key);
    DotsToSpaces(blanks.data());
    std::optional<std::string> bbs = LookupBbsName(s, users, blanks);
    if (!bbs && blanks != key) bbs = LookupBbsName(s, users, key);
    if (bbs) m->full_name.Assign(*bbs);
    return !m->sender.empty();
}

// The primary recipient from the to-name, or from a first text line that
// begins with "To:". False when it is empty.
bool MakeRecipient(OutboundMessage* m) {
    char recipient[kFirstLineRecipientMax + kToWidth + 1];
    if (BeginsWithToNoCase(m->text, m->length)) {
        std::uint32_t at = 3;
        while (at < m->length && m->text[at] == ' ') ++at;
        std::size_t n = 0;
        while (at < m->length && n < kFirstLineRecipientMax) {
            unsigned char c = static_cast<unsigned char>(m->text[at]);
            if (c == '\r' || c == '\n' || c == '\0' || c == 0x8D) break;
            recipient[n++] = static_cast<char>(c);
            ++at;
        }
        recipient[n] = '\0';
    } else {
        OneLineCopy(ToText(m->header), recipient);
    }
    CollapseBlanks(recipient);
    if (recipient[0] == '\0') return false;
    m->recipient.Assign(recipient);
    SpacesToDots(m->recipient.data());
    LowerCase(m->recipient.data());
    return true;
}

// Opens the message after the last one opened; one the library cannot open
// is passed over by trying the numbers after it, up to the highest.
MessageHandle OpenFollowing(AreaHandle* area, OutboundMessage* m) {
    MessageHandle message = OpenNextMessage(area, MessageAccess::ReadWrite);
    while (!message.is_open() && m->current < m->highest)
        message = OpenMessageNumber(area, ++m->current, MessageAccess::ReadWrite);
    return message;
}

}  // namespace

std::uint32_t NextOutbound(RunState& run, const UserDirectory& users, AreaHandle* area,
                           const AreaSpec& scan_area, OutboundMessage* m) {
    WorkBuffers& b = run.buffers;
    while (true) {
        MessageHandle message = OpenFollowing(area, m);
        if (!message.is_open()) return 0;
        m->current = message.number();
        if (m->current > m->highest) return 0;  // written after the scan began: the next run's

        // The header first: a message already sent, or without text, is
        // passed over without its text being read.
        MessageHeader header;
        if (!ReadMessageHeader(&message, &header)) continue;
        if ((header.attr & kAttrSent) != 0 || StoredTextLength(&message) == 0) continue;

        std::memset(b.TextBuffer, 0, b.TextBufferSize < 4 ? b.TextBufferSize : 4);
        std::memset(b.ControlBuffer, 0, b.ControlBufferSize < 4 ? b.ControlBufferSize : 4);
        MessageBlocks got;
        if (!ReadMessageBlocks(&message, b.TextBuffer, b.TextBufferSize, b.ControlBuffer,
                               b.ControlBufferSize, &got) ||
            got.text_length == 0)
            continue;
        m->stored = header;
        m->header = header;
        m->text = b.TextBuffer;
        m->stored_length = got.text_length;
        // The zero bytes that end the stored text (its closing zero and the
        // room left after it) are no lines of it.
        std::uint32_t length = got.text_length;
        while (length > 0 && b.TextBuffer[length - 1] == '\0') --length;
        m->length = length;
        m->control_length = got.control_length;
        m->left = static_cast<std::int32_t>(length);
        m->wrapped = false;

        m->attached = false;
        m->attachment_path.Clear();
        m->attachment_name.Clear();
        if ((header.attr & kAttrFile) != 0) {
            std::string_view path = SubjectText(header);
            m->attachment_path.Assign(path);
            m->attachment_name.Assign(AttachmentName(path));
            // Only a file that opens for reading is attached; a folder is none.
            if (platform::IsRegularFile(m->attachment_path.view())) {
                if (std::FILE* file = platform::OpenFile(m->attachment_path.view(), "rb")) {
                    std::fclose(file);
                    SetSubject(&m->header, m->attachment_name.view());
                    m->attached = true;
                }
            }
        }

        // The header the message gets once it is sent. A message that goes
        // out is marked so by the scan when a copy of it was handed over,
        // so a run that ends before (killed, power gone) leaves it unsent
        // for the next run, never marked sent and lost.
        m->header.attr |= kAttrSent;
        m->cursor = 0;

        char from[kFromWidth + 1];
        OneLineCopy(FromText(m->header), from);
        CollapseBlanks(from);
        bool goes = from[0] != '\0' && MakeSender(run, users, scan_area, from, m) && MakeRecipient(m);
        if (!goes) {
            // No sender or no recipient: marked sent at once and passed over,
            // so it is not offered again.
            bool marked = WriteHeaderBack(&message, m->header);
            if (!CloseMessage(&message)) marked = false;
            if (!marked) {
                Warn(run, "Tollpost: Can't mark message %u of %s sent\n", m->current, scan_area.name.c_str());
                RaiseExitCode(run.ExitCode, kExitMailLeft);  // offered again by the next run
            }
            continue;
        }
        if (!CloseMessage(&message)) {
            // Passed over like a message that cannot be read; still unsent.
            Warn(run, "Tollpost: Can't close message %u of %s; left unsent for the next run\n",
                 m->current, scan_area.name.c_str());
            RaiseExitCode(run.ExitCode, kExitMailLeft);
            continue;
        }

        char subject[kSubjectWidth + 1];
        OneLineCopy(SubjectText(m->header), subject);
        m->subject.Assign(subject);
        std::string msgid =
            KludgeValue(b.ControlBuffer, std::min<std::size_t>(m->control_length, b.ControlBufferSize),
                        m->text, m->length, "MSGID");
        m->message_id = OutboundMessageId(run.settings, scan_area, m->stored, m->current, msgid);
        return m->stored_length;
    }
}

}  // namespace tollpost
