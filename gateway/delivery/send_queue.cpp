// Delivery into the sendmail queue: SendQ writes one transit file into the
// queue folder ServerO as one queued message, marked deferred, for the
// host's sendmail to deliver on its next queue run.
//
// An entry is the data file "df", the transcript file "xf" (while it is
// written) and the control file "qf", each name followed by the identifier:
// two letters AA to ZZ and the last four hexadecimal digits of the time. The
// control file is written as "tf" and linked to its "qf" name only when it
// is whole and the data file is flushed, so a queue run never reads half an
// entry and a crash leaves nothing that sendmail would take (it passes over
// "tf" files). Every file is created exclusively with mode 0600, which is
// also what claims an identifier: two writers never share one.
//
// The control file's own From: line carries the mail's From: value (the
// full name and address, as the composition wrote them; a bare address
// gets the full name after it as a comment), and its Message-id: line the
// mail's own Message-ID when it has one, so that every copy of a message
// carries the same; the transit file's lines of both are not copied again.
//
// The queue's names are made here in the case sendmail uses, and are used
// exactly so inside the folder (resolved once per entry): a look for each
// missing name in another case would read the whole queue per candidate.
//
// At verbosity 1 each entry gives the progress line " From: %s To: %s
// Enqueued as %s" on standard output, and the log the same words.
//
// How it fails: a transit file that cannot be opened, a queue that cannot be
// reached (no identifier could be taken), or a file that could not be
// written whole is a warning (standard error and the log) and SendQ returns
// false; the files of an unfinished entry are removed, so nothing partial
// stays.
#include "gateway/delivery/send_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "gateway/common/console.h"
#include "gateway/delivery/transit_file.h"
#include "platform/exact_files.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/times.h"

namespace tollpost {

namespace {

constexpr int kQueuePriority = 100;
// The transit file is read at most 127 bytes at a time.
constexpr std::size_t kPieceRoom = 128;
// The full name kept from a "Full" header line.
constexpr std::size_t kFullNameRoom = 128;
// A From: or Message-ID: value kept from the header (a header line's limit).
constexpr std::size_t kHeaderValueRoom = 998;
// Two letters, four hexadecimal digits and the zero, with room to spare.
constexpr std::size_t kIdentifierRoom = 16;

const char kWeekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The local time in the C library's asctime form, with its line end:
// "Wed Jun 30 21:49:08 1993\n".
void AscTime(const std::tm& t, char* out, std::size_t size) {
    int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
    int mon = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    std::snprintf(out, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kWeekdays[wday],
                  platform::kMonthNames[mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  1900 + t.tm_year);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EndsLine(const char* piece) {
    std::size_t n = std::strlen(piece);
    return n > 0 && piece[n - 1] == '\n';
}

// The files of the entry being written, by their host paths, and which of
// them this writer created (only those are ever removed).
struct QueueEntry {
    char identifier[kIdentifierRoom] = "";
    std::string control;     // qf
    std::string data;        // df
    std::string transcript;  // xf
    std::string temporary;   // tf: the control file until it is whole
    std::string folder;
    std::FILE* control_file = nullptr;  // open on the tf name
    std::FILE* data_file = nullptr;
    bool have_temporary = false;
    bool have_data = false;
    bool have_transcript = false;

    QueueEntry() = default;
    QueueEntry(const QueueEntry&) = delete;
    QueueEntry& operator=(const QueueEntry&) = delete;
    ~QueueEntry() { Abandon(); }

    void Name(const char* id) {
        std::snprintf(identifier, sizeof identifier, "%s", id);
        control = folder + "qf" + identifier;
        data = folder + "df" + identifier;
        transcript = folder + "xf" + identifier;
        temporary = folder + "tf" + identifier;
    }

    // Removes every file of the entry that this writer created; a control
    // file already under its qf name is the finished entry and stays.
    void Abandon() {
        int error = errno;
        if (control_file) std::fclose(control_file);
        if (data_file) std::fclose(data_file);
        control_file = data_file = nullptr;
        if (have_temporary) platform::RemoveExact(temporary.c_str());
        if (have_data) platform::RemoveExact(data.c_str());
        if (have_transcript) platform::RemoveExact(transcript.c_str());
        have_temporary = have_data = have_transcript = false;
        errno = error;
    }
};

enum class Claim { Taken, Busy, Failed };

// Tries one identifier: its tf name is claimed first (exclusively), then
// the qf name must still be free, then the data and transcript files are
// created, exclusively too; "." goes into the transcript file, flushed.
// Busy: the identifier belongs to another entry. Failed: the queue cannot be
// written at all (errno tells why).
Claim ClaimIdentifier(QueueEntry* entry, const char* id) {
    entry->Name(id);
    if (platform::ExistsExact(entry->control.c_str())) return Claim::Busy;

    entry->control_file = platform::CreateExclusiveExact(entry->temporary.c_str());
    if (entry->control_file == nullptr) return errno == EEXIST ? Claim::Busy : Claim::Failed;
    entry->have_temporary = true;
    // The control name may have been linked since the look above, by a
    // writer that held this tf name until then.
    if (platform::ExistsExact(entry->control.c_str())) {
        entry->Abandon();
        return Claim::Busy;
    }

    entry->data_file = platform::CreateExclusiveExact(entry->data.c_str());
    if (entry->data_file == nullptr) {
        Claim result = errno == EEXIST ? Claim::Busy : Claim::Failed;
        entry->Abandon();
        return result;
    }
    entry->have_data = true;

    std::FILE* transcript = platform::CreateExclusiveExact(entry->transcript.c_str());
    if (transcript == nullptr) {
        Claim result = errno == EEXIST ? Claim::Busy : Claim::Failed;
        entry->Abandon();
        return result;
    }
    entry->have_transcript = true;
    std::fputs(".", transcript);
    bool flushed = platform::FlushToDisk(transcript);
    bool closed = platform::CloseStream(transcript);
    if (!flushed || !closed) {
        entry->Abandon();
        return Claim::Failed;
    }
    return Claim::Taken;
}

// Runs the candidates AA..ZZ (the second letter fastest) before the four
// hexadecimal digits until one is taken. A queue that cannot be written
// fails every candidate alike, so the first such failure ends the search.
bool TakeIdentifier(QueueEntry* entry, const char* digits) {
    char id[kIdentifierRoom];
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            std::snprintf(id, sizeof id, "%c%c%s", first, second, digits);
            switch (ClaimIdentifier(entry, id)) {
                case Claim::Taken: return true;
                case Claim::Busy: break;
                case Claim::Failed: return false;
            }
        }
    }
    return false;
}

// What the queue takes from the transit file's header for its own lines:
// the full name, the From: value and the Message-ID: value.
struct TransitHeader {
    char full_name[kFullNameRoom] = "";
    std::string from;        // the From: value, without the blanks before it
    std::string message_id;  // the Message-ID: value, likewise
    bool has_from = false;
    bool has_message_id = false;
};

// Reads the header up to its first empty line. The full name is the value
// of the last line that begins with "Full" (either case), from its twelfth
// character on, without its line end; empty when there is none or the line
// is shorter. "From:" and "Message-ID:" lines (either case) give their
// values, folded lines joined, each kept to kHeaderValueRoom bytes.
void ReadTransitHeader(std::FILE* transit, TransitHeader* header) {
    enum class Field { None, FullName, From, MessageId };
    char piece[kPieceRoom];
    bool at_line_start = true;
    Field field = Field::None;
    std::size_t used = 0;
    std::string* value = nullptr;
    while (platform::ReadLinePiece(transit, piece, sizeof piece)) {
        const char* from = piece;
        if (at_line_start && (field == Field::From || field == Field::MessageId) && IsBlank(piece[0])) {
            // A folded line goes on with the value, its blanks one blank.
            while (IsBlank(*from)) ++from;
            if (value->size() < kHeaderValueRoom) *value += ' ';
        } else if (at_line_start) {
            if (std::strcmp(piece, "\n") == 0) break;
            field = Field::None;
            std::size_t n = std::strlen(piece);
            if (platform::StartsWithNoCase(piece, "Full")) {
                field = Field::FullName;
                used = 0;
                header->full_name[0] = '\0';
                from = piece + (n < 11 ? n : 11);
            } else if (platform::StartsWithNoCase(piece, "From:")) {
                field = Field::From;
                value = &header->from;
                header->has_from = true;
                from = piece + 5;
            } else if (platform::StartsWithNoCase(piece, "Message-ID:")) {
                field = Field::MessageId;
                value = &header->message_id;
                header->has_message_id = true;
                from = piece + 11;
            }
            if (field == Field::From || field == Field::MessageId) {
                value->clear();
                while (IsBlank(*from)) ++from;
            }
        }
        at_line_start = EndsLine(piece);
        if (field == Field::None) continue;
        std::size_t n = std::strlen(from);
        if (n > 0 && from[n - 1] == '\n') --n;
        if (field == Field::FullName) {
            std::size_t take = n < kFullNameRoom - 1 - used ? n : kFullNameRoom - 1 - used;
            std::memcpy(header->full_name + used, from, take);
            used += take;
            header->full_name[used] = '\0';
        } else {
            std::size_t room = kHeaderValueRoom - value->size();
            value->append(from, n < room ? n : room);
        }
    }
    while (!header->from.empty() && IsBlank(header->from.back())) header->from.pop_back();
    while (!header->message_id.empty() && IsBlank(header->message_id.back()))
        header->message_id.pop_back();
    header->has_message_id = header->has_message_id && !header->message_id.empty();
}

// The control file's From: line: the mail's own From: value, which holds
// the full name as the mail's writer set it ("Full Name <address>"); a bare
// address (as in returned mail) gets the full name after it as a comment.
std::string FromLineValue(const TransitHeader& header, const char* sender) {
    std::string from = header.has_from && !header.from.empty() ? header.from : std::string(sender);
    if (from.find('<') == std::string::npos && header.full_name[0] != '\0')
        from += std::string(" (") + header.full_name + ")";
    return from;
}

// Copies the transit file after its envelope line: header lines become "H"
// lines of the control file (but for "From:" and "Full-" lines, unless
// keep_from: the control file then has no From: line of its own; and but
// for the "Message-ID:" line when own_message_id, the control file then
// carrying the mail's own), the empty
// line ends the header with the "R" line, and the body goes unchanged into
// the data file after an empty line. A long line stays one line however
// many pieces it is read in, and a folded line (one that begins with a
// blank) stays with the header line it continues, so sendmail reads each
// header whole. Returns false when a write failed.
bool CopyTransit(std::FILE* transit, QueueEntry* entry, const char* recipient, bool keep_from,
                 bool own_message_id) {
    std::FILE* control = entry->control_file;
    std::FILE* data = entry->data_file;
    char piece[kPieceRoom];
    bool in_header = true;
    bool at_line_start = true;
    bool keep = true;         // the header line at hand goes to the control file
    bool seen_field = false;  // a header line came before
    while (platform::ReadLinePiece(transit, piece, sizeof piece)) {
        if (!in_header) {
            std::fputs(piece, data);
            continue;
        }
        if (at_line_start) {
            if (std::strcmp(piece, "\n") == 0) {
                std::fprintf(control, "R<%s>\n", recipient);
                std::fputs("\n", data);
                in_header = false;
                continue;
            }
            if (!(seen_field && IsBlank(piece[0]))) {
                keep = (keep_from || (!platform::StartsWithNoCase(piece, "From:") &&
                                      !platform::StartsWithNoCase(piece, "Full-"))) &&
                       !(own_message_id && platform::StartsWithNoCase(piece, "Message-ID:"));
                seen_field = true;
                if (keep) std::fputc('H', control);
            }
        }
        at_line_start = EndsLine(piece);
        if (keep) std::fputs(piece, control);
    }
    if (in_header) {
        // A transit file that ends inside its header still names its
        // recipient, on a line of its own.
        if (!at_line_start && keep) std::fputc('\n', control);
        std::fprintf(control, "R<%s>\n", recipient);
        std::fputs("\n", data);
    }
    // sendmail 8 reads a control file of this form only when a line of a
    // single "." ends it.
    std::fputs(".\n", control);
    return !std::ferror(control) && !std::ferror(data) && !std::ferror(transit);
}

// Makes the written entry visible: the data file flushed and closed, the
// control file flushed and closed under its tf name, then linked to its qf
// name (which fails when the name is taken) and the folder flushed. Then
// the tf name and the transcript file go.
bool PublishEntry(QueueEntry* entry) {
    std::FILE* data = entry->data_file;
    entry->data_file = nullptr;
    bool ok = platform::FlushToDisk(data);
    ok = platform::CloseStream(data) && ok;
    if (!ok) return false;

    std::FILE* control = entry->control_file;
    entry->control_file = nullptr;
    ok = platform::FlushToDisk(control);
    ok = platform::CloseStream(control) && ok;
    if (!ok) return false;

    if (!platform::LinkExact(entry->temporary.c_str(), entry->control.c_str())) return false;
    if (!platform::SyncFolderExact(entry->folder.c_str())) {
        // The entry's name may not be on disk: it is taken back (its other
        // files go with Abandon), and the copy counts as not queued, so it
        // is never counted as sent while a crash could lose it. An entry
        // whose name cannot be taken back is sendmail's as it stands.
        int error = errno;
        bool withdrawn = platform::RemoveExact(entry->control.c_str());
        errno = error;
        if (withdrawn) return false;
    }
    // From here on the entry is sendmail's: its data file stays.
    entry->have_data = false;
    platform::RemoveExact(entry->temporary.c_str());
    entry->have_temporary = false;
    platform::RemoveExact(entry->transcript.c_str());
    entry->have_transcript = false;
    return true;
}

}  // namespace

bool SendQ(RunState& run, const char* transit_path, DeliveryResult* result) {
    const Settings& s = run.settings;
    if (result != nullptr) *result = DeliveryResult();
    auto refused = [result](std::string reason) {
        if (result == nullptr) return;
        result->outcome = DeliveryOutcome::RefusedForNow;
        result->code = -1;
        result->reason = std::move(reason);
    };

    std::int32_t now = platform::CurrentTime();
    std::tm local = platform::LocalTime(now);
    char hex[24];
    std::snprintf(hex, sizeof hex, "%lX", static_cast<long>(now));
    std::size_t hex_length = std::strlen(hex);
    const char* digits = hex + (hex_length > 4 ? hex_length - 4 : 0);

    platform::Stream transit = platform::OpenStream(transit_path, "r");
    if (!transit) {
        Warn(run, "Tollpost SendTransit can't open %s\n", transit_path);
        refused("its transit file could not be opened");
        return false;
    }

    auto entry = std::make_unique<QueueEntry>();
    entry->folder = platform::FolderHostPath(s.ServerO.view());
    if (!TakeIdentifier(entry.get(), digits)) {
        int error = errno;
        transit.reset();
        Warn(run, "Tollpost SendQ Could not access Queue\n");
        refused(std::string("the sendmail queue could not be written (") +
                (error != 0 && error != EEXIST ? std::strerror(error) : "no free queue name") + ")");
        return false;
    }

    // The whole envelope line, however long: no piece of it may become a
    // header or body line.
    TransitEnvelope envelope;
    ReadEnvelopeLine(transit.get(), &envelope);
    const char* sender = envelope.sender.c_str();
    const char* recipient = envelope.recipient.c_str();

    LogWrite(run, " From: %s To: %s", sender, recipient);
    Say(run, 1, " From: %s To: %s", sender, recipient);  // the line ends with what became of it

    TransitHeader values;
    ReadTransitHeader(transit.get(), &values);
    const char* full_name = values.full_name;
    std::rewind(transit.get());
    TransitEnvelope again;  // read past once more; `envelope` keeps the words
    ReadEnvelopeLine(transit.get(), &again);

    char date[64];
    AscTime(local, date, sizeof date);
    const char* id = entry->identifier;
    const char* domain = s.MyDom.c_str();
    std::FILE* control = entry->control_file;
    std::fprintf(control, "P%d\n", kQueuePriority);
    std::fprintf(control, "T%ld\n", static_cast<long>(now));
    std::fprintf(control, "Ddf%s\n", id);
    std::fputs("MDeferred: All Tollpost to Queue\n", control);
    // The null sender "<>" of a returned mail is the empty path: such a mail
    // keeps the From: and Full-name: lines it was written with.
    const bool null_sender = envelope.sender == "<>";
    const char* path = null_sender ? "" : sender;
    std::fprintf(control, "S<%s>\n", path);
    std::fprintf(control, "HReturn-path: <%s>\n", path);
    std::fprintf(control, "HReceived: by %s (Tollpost Vers %s)\n", domain, kVersion);
    std::fprintf(control, "        id %s; %s", id, date);
    if (!null_sender) {
        std::fprintf(control, "HFrom: %s\n", FromLineValue(values, sender).c_str());
        std::fprintf(control, "HFull-name: %s\n", full_name);
    }
    std::fprintf(control, "HDate: %s", date);
    std::fprintf(control, "HX-Mailer: Tollpost %s\n", kVersion);
    // The mail's own Message-ID when it has one, the same for every copy.
    if (values.has_message_id)
        std::fprintf(control, "HMessage-id: %s\n", values.message_id.c_str());
    else
        std::fprintf(control, "HMessage-id: <%ld.%s@%s>\n", static_cast<long>(now), id, domain);

    errno = 0;  // so that a failed write below tells its own reason
    bool whole = CopyTransit(transit.get(), entry.get(), recipient, null_sender, values.has_message_id);
    transit.reset();
    if (!whole || !PublishEntry(entry.get())) {
        int error = errno != 0 ? errno : EIO;
        entry->Abandon();
        Say(run, 1, "\n");
        Warn(run, "Tollpost SendQ Could not write Queue %s: %s\n", id, std::strerror(error));
        refused(std::string("the sendmail queue could not be written (") + std::strerror(error) + ")");
        return false;
    }

    Say(run, 1, " Enqueued as %s\n", id);
    LogLine(run, " Enqueued as %s", id);
    return true;
}

}  // namespace tollpost
