// The inbound header reader (see inbound_header.h): header lines joined
// into fields in the AddressBuffer, each field classified by its name, the
// address fields split into items and each item's bare address matched
// against the AcceptList.
//
// Every value goes into a field of fixed size and is cut to fit; an address
// item is worked on in its own 2,048-byte buffer. A field gathers at most
// kHeaderFieldMax bytes (header_lines.h): the continuation lines beyond
// that are read and passed over, so a header without an end (a 20 MB message with no
// empty line) cannot take the run's memory. Failures: a file that does not
// open (reported, -1); an AddressBuffer that cannot grow ends the run.
#include "gateway/inbound/inbound_header.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/mail_fields.h"
#include "gateway/common/text_utils.h"
#include "gateway/common/work_buffers.h"
#include "platform/files.h"
#include "platform/fixed_text.h"
#include "platform/path.h"

namespace tollpost {

namespace {

constexpr char kAddressSeparators[] = ",;\\";

using platform::CopyCut;

HeaderKind KindOfField(const InboundHeader& header, const char* line) {
    // The envelope recipient counts only where the delivering MTA writes
    // it: above every Received: field.
    if (platform::StartsWithNoCase(line, "Received:")) return HeaderKind::Received;
    if (!(header.seen & kSeenReceived)) {
        if (platform::StartsWithNoCase(line, "X-Original-To:")) return HeaderKind::EnvelopeTo;
        if (platform::StartsWithNoCase(line, "Envelope-To:")) return HeaderKind::EnvelopeTo;
        if (platform::StartsWithNoCase(line, "Delivered-To:")) return HeaderKind::DeliveredTo;
    }
    if (platform::StartsWithNoCase(line, "Auto-Submitted:")) return HeaderKind::AutoSubmitted;
    if (platform::StartsWithNoCase(line, "Precedence:")) return HeaderKind::Precedence;
    if (platform::StartsWithNoCase(line, "List-Id:")) return HeaderKind::ListId;
    if (!(header.seen & kSeenResentTo)) {
        if (platform::StartsWithNoCase(line, "Resent-To:")) return HeaderKind::ResentTo;
        if (platform::StartsWithNoCase(line, "To:")) return HeaderKind::To;
        if (platform::StartsWithNoCase(line, "Cc:")) return HeaderKind::Cc;
        if (platform::StartsWithNoCase(line, "Apparently-To:")) return HeaderKind::To;
        if (platform::StartsWithNoCase(line, "Bcc:")) return HeaderKind::Bcc;
    }
    // Any field whose name begins with "Return-" gives the return path.
    if (!(header.seen & kSeenReturnPath) && platform::StartsWithNoCase(line, "Return-"))
        return HeaderKind::ReturnPath;
    if (!(header.seen & kSeenSubject) && platform::StartsWithNoCase(line, "Subject:"))
        return HeaderKind::Subject;
    if (!(header.seen & kSeenDate) && platform::StartsWithNoCase(line, "Date:"))
        return HeaderKind::Date;
    if (!(header.seen & kSeenFrom) && platform::StartsWithNoCase(line, "From:"))
        return HeaderKind::From;
    return HeaderKind::Ignored;
}

// What the AddressBuffer gathers: its text, its length (counted by the
// field bound of header_lines.h) and the run's buffer, which only ever
// grows.
struct GatheredField {
    RunState& run;
    HeaderFieldBound bound;

    char* text() { return run.buffers.AddressBuffer; }
    std::size_t length() const { return bound.length; }

    void Clear() {
        bound.Start(0);
        text()[0] = '\0';
    }

    // Makes room for `needed` bytes, in steps of kAddressBufferSize.
    void Room(std::size_t needed) {
        WorkBuffers& b = run.buffers;
        while (b.AddressBufferSize < needed) {
            std::size_t grown = b.AddressBufferSize + kAddressBufferSize;
            char* bigger = static_cast<char*>(std::realloc(b.AddressBuffer, grown));
            if (bigger == nullptr)
                Fatal(kExitOutOfMemory, "Out of memory allocating more space for Address Buffer\n");
            b.AddressBuffer = bigger;
            b.AddressBufferSize = grown;
        }
    }

    // The line becomes the field's content.
    void Start(const char* line) {
        std::size_t n = std::strlen(line);
        bound.Start(n);
        Room(n + 2);
        std::memcpy(text(), line, n + 1);
    }

    // A continuation line: one blank and the line behind the content.
    void Continue(const char* line) {
        std::size_t n = std::strlen(line);
        std::size_t at = bound.length;
        if (!bound.Take(n)) return;  // the field is full: the line is passed over
        Room(bound.length + 1);
        text()[at] = ' ';
        std::memcpy(text() + at + 1, line, n + 1);
    }
};

// The first word of a field value, lower case: "auto-replied" of
// "Auto-Replied (vacation)", "bulk" of "bulk;".
std::string FirstWord(const char* value) {
    std::string word;
    for (; *value != '\0' && *value != ' ' && *value != ';' && *value != '(' && word.size() < 64; ++value)
        word.push_back(platform::LowerAscii(*value));
    return word;
}

void KeepEnvelopeField(std::vector<std::string>* fields, const char* value) {
    std::size_t used = 0;
    for (const std::string& f : *fields) used += f.size();
    std::size_t n = std::strlen(value);
    if (fields->size() >= kEnvelopeFieldsMax || used + n > kEnvelopeTextMax) return;
    fields->emplace_back(value, n);
}

void ProcessField(RunState& run, InboundHeader* header, HeaderKind kind, char* field) {
    if (kind == HeaderKind::Ignored) return;
    char* value = std::strchr(field, ':');
    value = value ? value + 1 : field + std::strlen(field);
    while (*value == ' ' || *value == '\t') ++value;

    switch (kind) {
        case HeaderKind::To:
        case HeaderKind::Cc:
        case HeaderKind::Bcc:
            ParseAddresses(run, header, value);
            break;
        case HeaderKind::ResentTo:
            ResetAddressList(&run.Addresses);
            ParseAddresses(run, header, value);
            header->seen |= kSeenResentTo;
            break;
        case HeaderKind::ReturnPath: {
            while (*value == ' ' || *value == '<') ++value;
            std::size_t n = std::strcspn(value, " >\n");
            CopyCut(value, n, header->return_path.data(), header->return_path.bytes());
            header->seen |= kSeenReturnPath;
            break;
        }
        case HeaderKind::Subject:
            header->subject.Assign(value);
            header->seen |= kSeenSubject;
            break;
        case HeaderKind::Date:
            ConvertDate(value, header->date_text.data(), header->date_text.bytes());
            header->seen |= kSeenDate;
            break;
        case HeaderKind::From:
            SenderAddress(value, header->sender.data(), header->sender.bytes());
            header->seen |= kSeenFrom;
            break;
        case HeaderKind::EnvelopeTo:
            KeepEnvelopeField(&header->envelope_to, value);
            break;
        case HeaderKind::DeliveredTo:
            KeepEnvelopeField(&header->delivered_to, value);
            break;
        case HeaderKind::Received:
            header->seen |= kSeenReceived;
            break;
        case HeaderKind::AutoSubmitted: {
            std::string word = FirstWord(value);
            if (!word.empty() && word != "no") header->automatic |= kAutoSubmitted;
            break;
        }
        case HeaderKind::Precedence: {
            std::string word = FirstWord(value);
            if (word == "bulk" || word == "list" || word == "junk") header->automatic |= kBulkPrecedence;
            break;
        }
        case HeaderKind::ListId:
            header->automatic |= kListId;
            break;
        case HeaderKind::Ignored:
            break;
    }
}

// Does one AcceptList entry take the bare address?
bool EntryTakes(const char* name, const char* address) {
    if (std::strcmp(name, "*") == 0) return true;
    if (std::strcmp(name, address) == 0) return true;
    if (std::strchr(name, '@') != nullptr) return false;
    // A domain pattern matches the end of the address, compared from the
    // last characters on; a "*" in the pattern takes the rest at once.
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(std::strlen(name)) - 1;
    std::ptrdiff_t j = static_cast<std::ptrdiff_t>(std::strlen(address)) - 1;
    while (i >= 0 && j >= 0) {
        if (name[i] == '*') return true;
        if (platform::LowerAscii(name[i]) != platform::LowerAscii(address[j])) break;
        --i;
        --j;
    }
    return i <= 0;  // at most the pattern's first character left unmatched
}

}  // namespace

const AreaSpec& SelectedArea(const RunState& run, const InboundHeader& header) {
    static const AreaSpec kNoArea;
    const std::vector<AreaSpec>& areas = run.buffers.AcceptList.records;
    if (areas.empty()) return kNoArea;
    return areas[header.area < areas.size() ? header.area : areas.size() - 1];
}

char* LookInDomain(RunState& run, InboundHeader* header, char* address) {
    const std::vector<AreaSpec>& areas = run.buffers.AcceptList.records;
    std::size_t last = areas.empty() ? 0 : areas.size() - 1;
    header->area = last;

    // The bare address: between double quotes when an "@" stands there,
    // else between angle brackets, else in front of a comment.
    char* start = address;
    char* open_quote = std::strchr(address, '"');
    char* close_quote = open_quote ? std::strchr(open_quote + 1, '"') : nullptr;
    char* at = open_quote ? std::strchr(open_quote + 1, '@') : nullptr;
    if (close_quote != nullptr && at != nullptr && at < close_quote) {
        start = open_quote + 1;
        *close_quote = '\0';
        std::size_t n = std::strlen(start);
        if (n >= 2 && start[0] == '\'' && start[n - 1] == '\'') {
            start[n - 1] = '\0';
            ++start;
        }
    } else if (char* angle = std::strchr(address, '<')) {
        start = angle + 1;
        if (char* close = std::strchr(start, '>')) *close = '\0';
    } else if (char* paren = std::strchr(address, '(')) {
        *paren = '\0';
        for (char* q = paren; q > address && (q[-1] == ' ' || q[-1] == '\t');) *--q = '\0';
    }

    if (areas.empty()) return nullptr;
    if (std::strchr(start, '@') == nullptr && start[0] != '\0') return start;  // a local name
    for (std::size_t i = 0; i < areas.size(); ++i) {
        if (EntryTakes(areas[i].name.c_str(), start)) {
            header->area = i;
            return start;
        }
    }
    header->area = last;
    return nullptr;
}

void ParseAddresses(RunState& run, InboundHeader* header, char* value) {
    // The name of a group ("friends: a@x, b@y;") is dropped.
    if (char* colon = std::strchr(value, ':')) value = colon + 1;
    while (*value == ' ') ++value;

    ListWalk walk;
    char item[kAddressItemSize];
    for (char* next = NextListItem(walk, value, kAddressSeparators); next != nullptr;
         next = NextListItem(walk, nullptr, kAddressSeparators)) {
        if (run.Addresses.count >= kAddressListMax) break;
        // An empty item (two separators in a row, a trailing comma) names no one.
        if (next[0] == '\0') continue;
        CopyCut(next, std::strlen(next), item, sizeof item);
        CollapseBlanks(item);
        Say(run, 4, "    look in domain for %s:", item);
        char* bare = LookInDomain(run, header, item);
        if (bare == nullptr) {
            Say(run, 4, "    not found\n");
            continue;
        }
        Say(run, 4, "    found\n");
        std::size_t n = std::strcspn(bare, "@>\n");
        for (std::size_t i = 0; i < n; ++i)
            if (bare[i] == '_') bare[i] = '.';
        if (n > 0) AppendAddressEntry(&run.Addresses, std::string_view(bare, n));
    }
}

namespace {

// The envelope recipients replace those of the header's address fields,
// and choose the area: they are looked at last.
void TakeEnvelopeRecipients(RunState& run, InboundHeader* header) {
    const std::vector<std::string>& fields =
        !header->envelope_to.empty() ? header->envelope_to : header->delivered_to;
    if (fields.empty()) return;
    ResetAddressList(&run.Addresses);
    header->seen |= kSeenEnvelope;
    std::string value;
    for (const std::string& f : fields) {
        value = f;  // ParseAddresses cuts its value in place
        ParseAddresses(run, header, value.data());
    }
}

}  // namespace

int ReadHeader(RunState& run, InboundHeader* header, const char* path) {
    std::size_t area = header->area;
    *header = InboundHeader();
    header->area = area;  // the selected area waits for the next address
    ResetAddressList(&run.Addresses);

    Say(run, 2, "  Opening %s\n", path);
    // Only a plain file is mail: a folder, a pipe, a device or a symbolic
    // link (to a file outside the inbox) named in the index is not.
    platform::Stream file;
    if (platform::IsPlainFile(path)) file = platform::OpenStream(path, "r");
    if (!file) {
        Warn(run, "Can't Open \"%s\"\n", path);
        return -1;
    }
    ReadHeaderFrom(run, header, file.get());
    return 0;
}

void ReadHeaderFrom(RunState& run, InboundHeader* header, std::FILE* file) {
    std::size_t area = header->area;
    *header = InboundHeader();
    header->area = area;
    GatheredField field{run, HeaderFieldBound()};
    field.Clear();
    ResetAddressList(&run.Addresses);
    HeaderKind pending = HeaderKind::Ignored;

    HeaderPieceReader reader(file);
    while (reader.Next()) {
        const char* line = reader.line;
        if (reader.kind == HeaderPieceKind::End) break;  // the empty line ends the header

        if (reader.kind == HeaderPieceKind::Continuation) {
            if (field.length() > 0)
                field.Continue(line);
            else
                field.Start(line);
            continue;
        }
        ProcessField(run, header, pending, field.text());
        pending = KindOfField(*header, line);
        field.Start(line);
    }
    if (field.length() > 0) ProcessField(run, header, pending, field.text());
    field.Clear();
    TakeEnvelopeRecipients(run, header);
}

}  // namespace tollpost
