// The outbound scan: every unsent message of the ScanList areas becomes
// RFC 822 mail, one copy per addressee, handed to the host's sendmail.
//
// It works in three phases. Composition: area by area, NextOutbound takes
// each waiting message, CollectAddresses builds its
// AddressList, and one copy per entry is written into the work file
// TempDir "TOLLPOST.000". Hand-over: after the last area the work file is
// read back and cut into one transit file per copy, TempDir "TOLLPOST."
// and the transit number in three hexadecimal digits (001, ..., 009, 00A,
// ...), each handed to SendTransit as soon as it is complete and removed
// by it. Marking: every message of which a copy was handed over is marked
// sent in its area. So a run that ends before its hand-over (killed, power
// gone) leaves its messages unsent, and the next run sends them: a mail may
// go out twice, but never is one marked sent that did not go out. The work
// file and the transit files are new private files that never follow a
// symbolic link standing in TempDir.
//
// With the pipe, the copies of a message whose text begins with its "To:"
// address block all carry that block as their header, and sendmail -t
// delivers the first of them to every address of the block: only that one
// is piped, the others are logged as carried by it.
//
// How it fails: an area that cannot be opened ends the run (the message
// base's door). A work file or transit file that cannot be created or
// written is a warning (standard error and the log). A message none of
// whose copies was handed over (sendmail missing, refusing, or no file to
// hand over) is left unsent, so the next run offers it again, and "Message
// N of AREA left unsent for the next run" says so. A message that went out
// in at least one copy is marked sent, unless someone changed it meanwhile
// ("Can't mark message N of AREA sent").
#include "gateway/outbound/outbound.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/outbound/address_block.h"
#include "gateway/outbound/mail_copy.h"
#include "gateway/outbound/mime_compose.h"
#include "gateway/outbound/outbound_message.h"
#include "gateway/delivery/send_transit.h"
#include "gateway/delivery/transit_file.h"
#include "platform/files.h"
#include "platform/fresh_file.h"
#include "platform/times.h"

namespace tollpost {

namespace {

// The work file is read back in pieces of at most this many bytes.
constexpr std::size_t kWorkPiece = 512;

// One message taken in this run, and what became of its copies.
struct TakenMessage {
    std::size_t area = 0;         // index into the ScanList
    std::uint32_t number = 0;
    MessageHeader stored;         // as read
    MessageHeader marked;         // as written back with the sent bit
    int firstCopy = 0;            // copy numbers of its copies
    int lastCopy = -1;
    bool block = false;           // the copies carry the text's address block
    bool accepted = false;        // at least one copy was handed over
    bool reported = false;
};

struct ScanPass {
    std::vector<TakenMessage> taken;
    int copies = 0;
    std::string workPath;
    std::FILE* work = nullptr;
    bool workCreated = false;
    bool workFailed = false;  // no work file to hand over from
};

void LogHead(RunState& run) {
    if (!LogOpen(run)) return;
    std::tm now = platform::LocalTime(platform::CurrentTime());
    LogWrite(run, "%02d/%02d/%02d %02d:%02d:%02d Tollpost Out\n", now.tm_mon + 1, now.tm_mday,
             now.tm_year, now.tm_hour, now.tm_min, now.tm_sec);
}

std::string TransitPath(const Settings& s, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "TOLLPOST.%03X", static_cast<unsigned>(number));
    return std::string(s.TempDir.view()) + name;
}

void WorkFileFailure(RunState& run, ScanPass* pass, const char* what) {
    Warn(run, "Tollpost: Can't %s Work File %s\n", what, pass->workPath.c_str());
    pass->workFailed = true;
}

// Composition: every waiting message of every area, one copy per entry.
void Compose(RunState& run, const UserDirectory& users, ScanPass* pass) {
    const Settings& s = run.settings;
    OpenMessageBase(s);
    OutboundMessage m;
    const std::vector<AreaSpec>& areas = run.buffers.ScanList.records;
    for (std::size_t i = 0; i < areas.size() && !pass->workFailed; ++i) {
        const AreaSpec& scan_area = areas[i];
        AreaHandle area = OpenAreaOrExit(scan_area);
        m.current = 0;
        m.highest = HighestNumberOrExit(&area, "ScanOut");
        LogHead(run);
        while (std::uint32_t length = NextOutbound(run, users, &area, scan_area, &m)) {
            TakenMessage taken;
            taken.area = i;
            taken.number = m.current;
            taken.stored = m.stored;
            taken.marked = m.header;
            taken.block = HasAddressBlock(m);
            if (pass->copies == 0 && pass->work == nullptr) {
                pass->work = platform::CreateFreshFile(pass->workPath);
                if (pass->work == nullptr) {
                    WorkFileFailure(run, pass, "Open");
                    pass->taken.push_back(taken);
                    break;
                }
                pass->workCreated = true;
            }
            Say(run, 2, "  Scanning msg %d bytes\n", static_cast<int>(length));
            const std::size_t cursor = m.cursor;
            const std::int32_t left = m.left;
            CollectAddresses(run, &m);
            if (run.Addresses.count > 1) {
                std::string_view first = AddressEntry(run.Addresses, 0);
                m.recipient.Assign(first.substr(1));
            }
            Say(run, 2, "  Message to %d addresse(s)\n", static_cast<int>(run.Addresses.count));
            taken.firstCopy = pass->copies + 1;
            for (std::int32_t e = 0; e < run.Addresses.count; ++e) {
                pass->copies += 1;
                m.cursor = cursor;
                m.left = left;
                if (run.settings.Mime)
                    WriteMimeCopy(run, &m, e, pass->copies, pass->work);
                else
                    WriteCopy(run, &m, e, pass->copies, pass->work);
            }
            taken.lastCopy = pass->copies;
            pass->taken.push_back(taken);
        }
        if (!CloseArea(&area)) Warn(run, "Tollpost: Can't write area \"%s\"\n", scan_area.path.c_str());
    }
    if (pass->work != nullptr) {
        bool written = std::ferror(pass->work) == 0;
        if (std::fclose(pass->work) != 0) written = false;
        pass->work = nullptr;
        if (!written) WorkFileFailure(run, pass, "Write");
    }
    CloseMessageBase();
}

void LeftUnsent(RunState& run, TakenMessage* t) {
    const char* name = run.buffers.ScanList.records[t->area].name.c_str();
    Warn(run, "Message %u of %s left unsent for the next run\n", t->number, name);
    t->reported = true;
}

// Where the hand-over stands: the transit file being written and the
// message its copy belongs to.
struct HandOver {
    int transitNumber = 0;
    std::string transitPath;
    std::FILE* transit = nullptr;
    std::size_t message = 0;  // index into taken, of the copy being handed over
};

// Closes the transit file and hands it over as copy transitNumber.
void Deliver(RunState& run, ScanPass* pass, HandOver* h) {
    bool written = std::ferror(h->transit) == 0;
    if (std::fclose(h->transit) != 0) written = false;
    h->transit = nullptr;
    const int copy = h->transitNumber;
    while (h->message < pass->taken.size() && pass->taken[h->message].lastCopy < copy) ++h->message;
    TakenMessage* t = h->message < pass->taken.size() ? &pass->taken[h->message] : nullptr;

    if (!written) {
        Warn(run, "Tollpost: Can't Write Transit File %s\n", h->transitPath.c_str());
        platform::RemoveFile(h->transitPath);
    } else {
        Say(run, 2, "  Sending Transit File\n");
        if (t != nullptr && t->block && copy != t->firstCopy && run.settings.Send == SendMode::Pipe) {
            CarriedByFirstCopy(run, h->transitPath.c_str());
        } else if (SendTransit(run, h->transitPath.c_str()) && t != nullptr) {
            t->accepted = true;
        }
    }
    if (t != nullptr && copy == t->lastCopy && !t->accepted) LeftUnsent(run, t);
}

// Reads the rest of a line whose first piece is in `piece`.
std::string WholeLine(std::FILE* work, const char* piece) {
    std::string line(piece);
    char more[kWorkPiece];
    while (!line.empty() && line.back() != '\n' && platform::ReadLinePiece(work, more, sizeof more))
        line += more;
    return line;
}

// Hand-over: the work file cut into transit files, each delivered at once.
void HandOverCopies(RunState& run, ScanPass* pass) {
    const Settings& s = run.settings;
    std::FILE* work = platform::OpenFile(pass->workPath, "r");
    if (work == nullptr) {
        WorkFileFailure(run, pass, "Read");
        platform::RemoveFile(pass->workPath);
        return;
    }
    HandOver h;
    char piece[kWorkPiece];
    bool lineStart = true;
    while (platform::ReadLinePiece(work, piece, sizeof piece)) {
        std::size_t n = std::strlen(piece);
        bool atStart = lineStart;
        lineStart = n > 0 && piece[n - 1] == '\n';
        if (atStart && static_cast<unsigned char>(piece[0]) == kCopyMarker) {
            if (const char* content = WorkLineContent(piece)) {
                if (h.transit != nullptr) std::fputs(content, h.transit);
                continue;
            }
            // A copy marker line: "\xFE" NUMBER SENDER ADDRESSEE.
            std::string marker = WholeLine(work, piece);
            lineStart = true;
            if (h.transit != nullptr) Deliver(run, pass, &h);
            std::vector<char> sender(marker.size() + 1, '\0'), addressee(marker.size() + 1, '\0');
            int number = 0;
            std::sscanf(marker.c_str() + 1, "%d %s %s", &number, sender.data(), addressee.data());
            h.transitNumber += 1;
            h.transitPath = TransitPath(s, h.transitNumber);
            h.transit = platform::CreateFreshFile(h.transitPath);
            if (h.transit == nullptr) {
                Warn(run, "Tollpost: Can't Open Transit File %s\n", h.transitPath.c_str());
                break;
            }
            std::fputs(EnvelopeLine(sender.data(), addressee.data()).c_str(), h.transit);
            continue;
        }
        if (h.transit != nullptr) std::fputs(piece, h.transit);
    }
    if (h.transit != nullptr) Deliver(run, pass, &h);
    std::fclose(work);
    platform::RemoveFile(pass->workPath);
    LogWrite(run, "-- Send %d Messages\n\n", pass->copies);
}

bool SameHeader(const MessageHeader& a, const MessageHeader& b) {
    unsigned char x[kHeaderBytes], y[kHeaderBytes];
    EncodeHeaderBytes(a, x);
    EncodeHeaderBytes(b, y);
    return std::memcmp(x, y, kHeaderBytes) == 0;
}

// Marks sent every message of which a copy went out, unless someone
// changed the message meanwhile; the others stay unsent.
void MarkSent(RunState& run, ScanPass* pass) {
    bool any = false;
    for (TakenMessage& t : pass->taken) {
        if (!t.accepted && !t.reported) LeftUnsent(run, &t);
        any = any || t.accepted;
    }
    if (!any) return;
    const std::vector<AreaSpec>& areas = run.buffers.ScanList.records;
    OpenMessageBase(run.settings);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        AreaHandle area;
        for (const TakenMessage& t : pass->taken) {
            if (!t.accepted || t.area != i) continue;
            if (!area.is_open()) area = OpenAreaOrExit(areas[i]);
            MessageHandle message = OpenMessageNumber(&area, t.number, MessageAccess::ReadWrite);
            MessageHeader now;
            bool done = message.is_open() && ReadMessageHeader(&message, &now) &&
                        SameHeader(now, t.stored) && WriteHeaderBack(&message, t.marked);
            if (!CloseMessage(&message)) done = false;
            if (!done)
                Warn(run, "Tollpost: Can't mark message %u of %s sent\n", t.number,
                     areas[i].name.c_str());
        }
        if (area.is_open() && !CloseArea(&area))
            Warn(run, "Tollpost: Can't write area \"%s\"\n", areas[i].path.c_str());
    }
    CloseMessageBase();
}

}  // namespace

void ScanOut(RunState& run, UserDirectory& users) {
    ScanPass pass;
    pass.workPath = std::string(run.settings.TempDir.view()) + "TOLLPOST.000";
    Compose(run, users, &pass);
    if (!pass.workFailed) {
        if (pass.copies == 0) {
            Say(run, 1, "No Messages to Send\n");
            return;
        }
        Say(run, 1, "%d Message(s) to Send\n", pass.copies);
        HandOverCopies(run, &pass);
    } else if (pass.workCreated) {
        platform::RemoveFile(pass.workPath);
    }
    MarkSent(run, &pass);
}

}  // namespace tollpost
