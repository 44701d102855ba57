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
// by it. Settling: every message whose copies all went out (or were given
// up on) is marked sent in its area. So a run that ends before its
// hand-over (killed, power gone) leaves its messages unsent, and the next
// run sends them: a mail may go out twice, but never is one marked sent
// that did not go out. The work file and the transit files are new private
// files that never follow a symbolic link standing in TempDir.
//
// With the pipe, the copies of a message whose text begins with its "To:"
// address block all carry that block as their header, and sendmail -t
// delivers the first of them to every address of the block: only that one
// is piped, the others are logged as carried by it, and fare as it does.
//
// Refused copies (delivery_retries in the state database). A copy that
// sendmail refuses for good (its exit codes 64, 65, 67, 68, 76, 77) is not
// tried again, and neither is one refused for now (75, a sendmail that
// does not start, a queue that cannot be written) once its message has
// been refused for longer than RetryDays: the message's writer then gets a
// notice in the area (refusal_notice.h), and the message is marked sent
// when no other copy of it is owed. A message with a copy refused for now
// stays unsent for the next run, which sends only the copies still owed:
// the state keeps how often and since when it was refused and which of its
// recipients were served. Without a state database a message of which a
// copy went out or was refused for good is settled at once (the copies
// refused for now are then in its notice too); one all of whose copies
// were refused for now is retried for ever, as it always was.
//
// How it fails: an area that cannot be opened ends the run (the message
// base's door). A work file or transit file that cannot be created or
// written is a warning (standard error and the log); a transit file is a
// copy refused for now. An attached file that could not be read to its end
// keeps every copy of its message back, as refused for now. A message with
// a copy owed is left unsent, so the next run offers it again, and
// "Message N of AREA left unsent for the next run" says so (the run then
// ends with kExitMailLeft). A message given up on is warned about by
// recipient and reason, and its notice, once written, ends the matter; a
// notice that cannot be written leaves the message unsent. A message is
// marked sent unless someone changed it meanwhile ("Can't mark message N
// of AREA sent"); it is then still unsent and the run ends with
// kExitMailLeft.
#include "gateway/outbound/outbound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/outbound/address_block.h"
#include "gateway/outbound/mail_copy.h"
#include "gateway/outbound/mime_compose.h"
#include "gateway/outbound/outbound_message.h"
#include "gateway/outbound/refusal_notice.h"
#include "gateway/outbound/reply_thread.h"
#include "gateway/delivery/send_transit.h"
#include "gateway/delivery/transit_file.h"
#include "gateway/state/delivery_retries.h"
#include "gateway/state/state_db.h"
#include "gateway/state/thread_map.h"
#include "platform/files.h"
#include "platform/fresh_file.h"
#include "platform/times.h"

namespace tollpost {

namespace {

// The work file is read back in pieces of at most this many bytes.
constexpr std::size_t kWorkPiece = 512;
constexpr std::int64_t kSecondsADay = 24 * 60 * 60;

enum class CopyState { Pending, Taken, RefusedForNow, RefusedForGood };

// One copy of a message and what became of it.
struct CopyRecord {
    std::string recipient;  // the addressee
    CopyState state = CopyState::Pending;
    int code = 0;
    std::string reason;
};

enum class Fate {
    Open,    // its copies are being handed over
    Unsent,  // a copy is owed: it stays for the next run
    Done,    // every copy went out or was given up on: it is marked sent
};

// One message taken in this run, and what became of its copies.
struct TakenMessage {
    std::size_t area = 0;         // index into the ScanList
    std::uint32_t number = 0;
    MessageHeader stored;         // as read
    MessageHeader marked;         // as written back with the sent bit
    int first_copy = 0;            // copy numbers of its copies
    int last_copy = -1;
    bool block = false;           // the copies carry the text's address block
    std::string key;              // its key in the retry state
    std::int64_t fingerprint = 0;
    int retry = -1;               // its record in ScanPass::retries, or -1
    std::vector<CopyRecord> copies;  // copy first_copy + i is copies[i]
    Fate fate = Fate::Open;
    bool handed_over = true;       // false: the work file failed before its hand-over
    std::vector<GivenUpCopy> given_up;  // the recipients its notice names
    bool cut = false;             // a copy's attachment could not be read whole: none goes out
    bool reported = false;
    ThreadPair thread;            // its MSGID and Message-ID, for the map once a copy went out
};

struct ScanPass {
    std::vector<TakenMessage> taken;
    std::vector<DeliveryRetry> retries;  // as the state held them at the start
    std::map<std::pair<std::string, std::string>, std::size_t> retry_at;
    std::vector<bool> retry_held;         // a message taken in this run holds the record
    bool state_tried = false;              // the database was opened, or tried, in this run
    std::vector<bool> area_walked;        // every message of the area was looked at
    std::int64_t now = 0;
    int copies = 0;
    std::string work_path;
    std::FILE* work = nullptr;
    bool work_created = false;
    bool work_failed = false;  // no work file to hand over from
};

void LogHead(RunState& run) {
    if (!LogOpen(run)) return;
    std::tm now = platform::LocalTime(platform::CurrentTime());
    LogWrite(run, "%02d/%02d/%02d %02d:%02d:%02d Tollpost Out\n", now.tm_mon + 1, now.tm_mday,
             now.tm_year % 100, now.tm_hour, now.tm_min, now.tm_sec);
}

std::string TransitPath(const Settings& s, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "TOLLPOST.%03X", static_cast<unsigned>(number));
    return std::string(s.TempDir.view()) + name;
}

void MailLeft(RunState& run) { run.ExitCode = std::max(run.ExitCode, kExitMailLeft); }

void WorkFileFailure(RunState& run, ScanPass* pass, const char* what) {
    Warn(run, "Tollpost: Can't %s Work File %s\n", what, pass->work_path.c_str());
    pass->work_failed = true;
}

// The message's key in the retry state: its unique id, else its number.
std::string MessageKey(const MessageHeader& stored, std::uint32_t number) {
    std::uint32_t unique = UniqueId(stored);
    return (unique != 0 ? "u" : "n") + std::to_string(unique != 0 ? unique : number);
}

// What tells the message from another that later takes its number: its
// names, subject, addresses and date written, as stored.
std::int64_t Fingerprint(const MessageHeader& h) {
    std::uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, std::size_t size) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    };
    mix(h.from, sizeof h.from);
    mix(h.to, sizeof h.to);
    mix(h.subject, sizeof h.subject);
    const std::uint16_t numbers[] = {h.orig.zone, h.orig.net,   h.orig.node,   h.orig.point,
                                     h.dest.zone, h.dest.net,   h.dest.node,   h.dest.point,
                                     h.written.date, h.written.time};
    for (std::uint16_t n : numbers) {
        unsigned char bytes[2] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8)};
        mix(bytes, 2);
    }
    return static_cast<std::int64_t>(hash);
}

// The retry record a message taken now holds, if any. A record of its key
// whose fingerprint differs belongs to a message no longer there.
void FindRetry(ScanPass* pass, const AreaSpec& scan_area, TakenMessage* t) {
    auto at = pass->retry_at.find({std::string(scan_area.path.view()), t->key});
    if (at == pass->retry_at.end()) return;
    if (pass->retries[at->second].fingerprint != t->fingerprint) return;
    t->retry = static_cast<int>(at->second);
    pass->retry_held[at->second] = true;
}

bool Served(const ScanPass& pass, const TakenMessage& t, std::string_view address) {
    if (t.retry < 0) return false;
    const std::vector<std::string>& served = pass.retries[static_cast<std::size_t>(t.retry)].served;
    return std::find(served.begin(), served.end(), address) != served.end();
}

// Composition: every waiting message of every area, one copy per entry
// still owed.
void Compose(RunState& run, const UserDirectory& users, ScanPass* pass) {
    const Settings& s = run.settings;
    OpenMessageBase(s);
    OutboundMessage m;
    const std::vector<AreaSpec>& areas = run.buffers.ScanList.records;
    pass->area_walked.assign(areas.size(), false);
    for (std::size_t i = 0; i < areas.size() && !pass->work_failed; ++i) {
        const AreaSpec& scan_area = areas[i];
        AreaHandle area = OpenAreaOrExit(scan_area);
        m.current = 0;
        m.highest = HighestNumberOrExit(&area, "ScanOut");
        LogHead(run);
        bool walked = true;
        while (std::uint32_t length = NextOutbound(run, users, &area, scan_area, &m)) {
            TakenMessage taken;
            taken.area = i;
            taken.number = m.current;
            taken.stored = m.stored;
            taken.marked = m.header;
            taken.block = HasAddressBlock(m);
            taken.key = MessageKey(m.stored, m.current);
            taken.fingerprint = Fingerprint(m.stored);
            FollowReply(run, &m);
            taken.thread = SentPair(m, scan_area, pass->now);
            FindRetry(pass, scan_area, &taken);
            taken.first_copy = pass->copies + 1;
            if (taken.retry >= 0 && pass->retries[static_cast<std::size_t>(taken.retry)].noticed) {
                // Its writer was told in an earlier run that ended before
                // it was marked sent: only the mark is left.
                taken.fate = Fate::Done;
                pass->taken.push_back(std::move(taken));
                continue;
            }
            if (pass->copies == 0 && pass->work == nullptr) {
                pass->work = platform::CreateFreshFile(pass->work_path);
                if (pass->work == nullptr) {
                    WorkFileFailure(run, pass, "Open");
                    pass->taken.push_back(std::move(taken));
                    walked = false;
                    break;
                }
                pass->work_created = true;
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
            for (std::int32_t e = 0; e < run.Addresses.count; ++e) {
                std::string_view address = AddressEntry(run.Addresses, e).substr(1);
                if (Served(*pass, taken, address)) {
                    Say(run, 1, "skip %s to %.*s, sent in an earlier run\n", m.sender.c_str(),
                        static_cast<int>(address.size()), address.data());
                    continue;
                }
                pass->copies += 1;
                m.cursor = cursor;
                m.left = left;
                bool whole = run.settings.Mime ? WriteMimeCopy(run, &m, e, pass->copies, pass->work)
                                               : WriteCopy(run, &m, e, pass->copies, pass->work);
                if (!whole) taken.cut = true;
                CopyRecord copy;
                copy.recipient.assign(address);
                taken.copies.push_back(std::move(copy));
            }
            taken.last_copy = pass->copies;
            if (taken.copies.empty()) taken.fate = Fate::Done;  // every copy went out before
            pass->taken.push_back(std::move(taken));
        }
        pass->area_walked[i] = walked;
        if (!CloseArea(&area)) {
            Warn(run, "Tollpost: Can't write area \"%s\"\n", scan_area.path.c_str());
            MailLeft(run);
        }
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
    MailLeft(run);
}

// Decides what becomes of a message once all its copies were handed over
// (or could not be): see the file's head.
void Settle(RunState& run, ScanPass* pass, TakenMessage* t) {
    if (t->fate != Fate::Open) return;
    if (!t->handed_over) {
        // Nothing was tried: the work file failed. No refusal to count.
        t->fate = Fate::Unsent;
        LeftUnsent(run, t);
        return;
    }
    bool taken = false, for_now = false, for_good = false;
    for (CopyRecord& c : t->copies) {
        if (c.state == CopyState::Pending) {
            c.state = CopyState::RefusedForNow;
            c.code = -1;
            c.reason = "the hand-over stopped before it";
        }
        taken = taken || c.state == CopyState::Taken;
        for_now = for_now || c.state == CopyState::RefusedForNow;
        for_good = for_good || c.state == CopyState::RefusedForGood;
    }
    // A refusal is kept in the state database, made now where there was
    // none (a run that refuses nothing needs none).
    if ((for_now || for_good) && run.State == nullptr && !pass->state_tried) {
        pass->state_tried = true;
        run.State = OpenGatewayState(run);
    }
    const DeliveryRetry* r = t->retry >= 0 ? &pass->retries[static_cast<std::size_t>(t->retry)] : nullptr;
    const std::int64_t since = r != nullptr ? r->since : pass->now;
    const int refusals = (r != nullptr ? r->refusals : 0) + 1;
    bool give_up_now;  // the copies refused for now are given up on too
    if (run.State == nullptr)
        give_up_now = taken || for_good;
    else
        give_up_now = r != nullptr && pass->now - since > std::int64_t{run.settings.RetryDays} * kSecondsADay;
    for (const CopyRecord& c : t->copies) {
        bool now_copy = c.state == CopyState::RefusedForNow;
        if (c.state == CopyState::RefusedForGood || (now_copy && give_up_now)) {
            GivenUpCopy g;
            g.recipient = c.recipient;
            g.reason = c.reason;
            g.for_good = !now_copy;
            g.refusals = refusals;
            g.since = since;
            t->given_up.push_back(std::move(g));
        }
    }
    t->fate = for_now && !give_up_now ? Fate::Unsent : Fate::Done;
    if (t->fate == Fate::Unsent) LeftUnsent(run, t);
}

// Where the hand-over stands: the transit file being written and the
// message its copy belongs to.
struct HandOver {
    int transit_number = 0;
    std::string transit_path;
    std::FILE* transit = nullptr;
    std::size_t message = 0;  // index into taken, of the copy being handed over
};

// Closes the transit file and hands it over as copy transit_number.
void Deliver(RunState& run, ScanPass* pass, HandOver* h) {
    bool written = std::ferror(h->transit) == 0;
    if (std::fclose(h->transit) != 0) written = false;
    h->transit = nullptr;
    const int copy = h->transit_number;
    while (h->message < pass->taken.size() && pass->taken[h->message].last_copy < copy) ++h->message;
    TakenMessage* t = h->message < pass->taken.size() ? &pass->taken[h->message] : nullptr;
    CopyRecord none;
    CopyRecord& record = t != nullptr && copy >= t->first_copy && copy <= t->last_copy
                             ? t->copies[static_cast<std::size_t>(copy - t->first_copy)]
                             : none;

    if (!written) {
        Warn(run, "Tollpost: Can't Write Transit File %s\n", h->transit_path.c_str());
        platform::RemoveFile(h->transit_path);
        record.state = CopyState::RefusedForNow;
        record.code = -1;
        record.reason = "its transit file could not be written";
    } else if (t != nullptr && t->cut) {
        platform::RemoveFile(h->transit_path);  // its attachment is cut: the message stays unsent
        record.state = CopyState::RefusedForNow;
        record.code = -1;
        record.reason = "its attached file could not be read whole";
    } else {
        Say(run, 2, "  Sending Transit File\n");
        if (t != nullptr && t->block && copy != t->first_copy && run.settings.Send == SendMode::Pipe) {
            CarriedByFirstCopy(run, h->transit_path.c_str());
            const CopyRecord& first = t->copies.front();
            record.state = first.state;
            record.code = first.code;
            record.reason = first.reason;
        } else {
            DeliveryResult result;
            if (SendTransit(run, h->transit_path.c_str(), &result)) {
                record.state = CopyState::Taken;
            } else {
                record.state = result.outcome == DeliveryOutcome::RefusedForGood ? CopyState::RefusedForGood
                                                                                 : CopyState::RefusedForNow;
                record.code = result.code;
                record.reason = result.reason;
            }
        }
    }
    if (t != nullptr && copy == t->last_copy) Settle(run, pass, t);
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
    std::FILE* work = platform::OpenFile(pass->work_path, "r");
    if (work == nullptr) {
        WorkFileFailure(run, pass, "Read");
        platform::RemoveFile(pass->work_path);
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
            h.transit_number += 1;
            h.transit_path = TransitPath(s, h.transit_number);
            h.transit = platform::CreateFreshFile(h.transit_path);
            if (h.transit == nullptr) {
                Warn(run, "Tollpost: Can't Open Transit File %s\n", h.transit_path.c_str());
                break;
            }
            std::fputs(EnvelopeLine(sender.data(), addressee.data()).c_str(), h.transit);
            continue;
        }
        if (h.transit != nullptr) std::fputs(piece, h.transit);
    }
    if (h.transit != nullptr) Deliver(run, pass, &h);
    std::fclose(work);
    platform::RemoveFile(pass->work_path);
    LogWrite(run, "-- Send %d Messages\n\n", pass->copies);
}

// The record a message that stays unsent leaves for the next run.
DeliveryRetry RetryRecord(const RunState& run, const ScanPass& pass, const TakenMessage& t,
                          bool notice_written) {
    DeliveryRetry r;
    if (t.retry >= 0) r = pass.retries[static_cast<std::size_t>(t.retry)];
    r.area = std::string(run.buffers.ScanList.records[t.area].path.view());
    r.message = t.key;
    r.fingerprint = t.fingerprint;
    r.number = t.number;
    if (t.retry < 0) r.since = pass.now;
    r.last = pass.now;
    r.refusals += 1;
    r.from = std::string(FromText(t.stored));
    r.to = std::string(ToText(t.stored));
    r.subject = std::string(SubjectText(t.stored));
    for (const CopyRecord& c : t.copies) {
        if (c.state == CopyState::RefusedForNow || c.state == CopyState::RefusedForGood) {
            r.code = c.code;
            r.reason = c.reason;
        }
        bool done = c.state == CopyState::Taken || (c.state == CopyState::RefusedForGood && notice_written);
        if (done && std::find(r.served.begin(), r.served.end(), c.recipient) == r.served.end())
            r.served.push_back(c.recipient);
    }
    return r;
}

// Writes the notice of a message with recipients given up on; false (after
// a warning) when it could not be written.
bool Notify(RunState& run, AreaHandle* area, const AreaSpec& scan_area, TakenMessage* t) {
    if (!WriteRefusalNotice(run, area, t->number, t->stored, t->given_up)) {
        Warn(run, "Tollpost: Can't write the notice of message %u of %s; it stays for the next run\n",
             t->number, scan_area.name.c_str());
        return false;
    }
    std::string writer(FromText(t->stored));
    for (const GivenUpCopy& g : t->given_up) {
        if (g.for_good)
            Warn(run, "Message %u of %s undeliverable to %s: %s; notice to %s\n", t->number,
                 scan_area.name.c_str(), g.recipient.c_str(), g.reason.c_str(), writer.c_str());
        else
            Warn(run, "Message %u of %s undeliverable to %s: %s, refused since %s; notice to %s\n",
                 t->number, scan_area.name.c_str(), g.recipient.c_str(), g.reason.c_str(),
                 LocalTimeText(g.since).c_str(), writer.c_str());
    }
    return true;
}

// Settles every message in its area: notices written, retry records kept
// or cleared, and every message all of whose copies went out or were given
// up on marked sent, unless someone changed it meanwhile.
void Finish(RunState& run, ScanPass* pass) {
    for (TakenMessage& t : pass->taken) {
        if (pass->work_failed && t.fate == Fate::Open) t.handed_over = false;
        Settle(run, pass, &t);
    }
    const std::vector<AreaSpec>& areas = run.buffers.ScanList.records;
    GatewayState* state = run.State;

    // Records of messages that are gone, or sent by other means.
    for (std::size_t i = 0; i < pass->retries.size(); ++i) {
        if (pass->retry_held[i]) continue;
        const DeliveryRetry& r = pass->retries[i];
        for (std::size_t a = 0; a < areas.size(); ++a)
            if (pass->area_walked[a] && r.area == areas[a].path.view()) {
                ClearDeliveryRetry(state, r.area, r.message);
                break;
            }
    }

    // The map learns the Message-ID of every message of which a copy went
    // out, before the messages are marked sent (a failure costs the
    // threading of its replies only). A run that sent nothing threaded
    // writes nothing (the old pairs go with the next write, or the next
    // toss); one that did makes the database where there is none yet.
    std::vector<ThreadPair> sent;
    for (const TakenMessage& t : pass->taken) {
        bool went = std::any_of(t.copies.begin(), t.copies.end(),
                                [](const CopyRecord& c) { return c.state == CopyState::Taken; });
        if (went && !t.thread.msgid.empty()) sent.push_back(t.thread);
    }
    if (!sent.empty() && state == nullptr && !pass->state_tried) {
        pass->state_tried = true;
        state = run.State = OpenGatewayState(run);
    }
    if (!sent.empty() && state != nullptr)
        RecordThreads(state, sent, pass->now - std::int64_t{run.settings.ThreadDays} * kSecondsADay);

    bool area_work = false;
    for (const TakenMessage& t : pass->taken) area_work = area_work || t.fate == Fate::Done || !t.given_up.empty();
    if (area_work) OpenMessageBase(run.settings);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        AreaHandle area;
        for (TakenMessage& t : pass->taken) {
            if (t.area != i) continue;
            const std::string path(areas[i].path.view());
            bool noticed = false;
            if (!t.given_up.empty()) {
                if (!area.is_open()) area = OpenAreaOrExit(areas[i]);
                noticed = Notify(run, &area, areas[i], &t);
                if (!noticed && t.fate == Fate::Done) {
                    t.fate = Fate::Unsent;
                    LeftUnsent(run, &t);
                }
            }
            if (t.fate == Fate::Unsent) {
                if (state != nullptr && t.handed_over) SaveDeliveryRetry(state, RetryRecord(run, *pass, t, noticed));
                continue;
            }
            // Done: the notice is on record before the mark, so that a run
            // that ends between the two writes no second one.
            if (noticed && state != nullptr) {
                DeliveryRetry r = RetryRecord(run, *pass, t, true);
                r.noticed = true;
                SaveDeliveryRetry(state, r);
            }
            if (!area.is_open()) area = OpenAreaOrExit(areas[i]);
            MessageHandle message = OpenMessageNumber(&area, t.number, MessageAccess::ReadWrite);
            MessageHeader now;
            bool done = message.is_open() && ReadMessageHeader(&message, &now) &&
                        SameHeader(now, t.stored) && WriteHeaderBack(&message, t.marked);
            if (!CloseMessage(&message)) done = false;
            if (!done) {
                // Still unsent in its area: the next run sends it again.
                Warn(run, "Tollpost: Can't mark message %u of %s sent\n", t.number,
                     areas[i].name.c_str());
                MailLeft(run);
            }
            if (done && (t.retry >= 0 || noticed)) ClearDeliveryRetry(state, path, t.key);
        }
        if (area.is_open() && !CloseArea(&area)) {
            Warn(run, "Tollpost: Can't write area \"%s\"\n", areas[i].path.c_str());
            MailLeft(run);
        }
    }
    if (area_work) CloseMessageBase();
}

}  // namespace

void ScanOut(RunState& run, UserDirectory& users) {
    ScanPass pass;
    pass.now = platform::CurrentTime();
    pass.work_path = std::string(run.settings.TempDir.view()) + "TOLLPOST.000";
    pass.retries = LoadDeliveryRetries(run.State);
    // Where a database stands, the run opened it (or tried and warned): it
    // is not tried again.
    pass.state_tried = run.State != nullptr ||
                       platform::PathExists(std::string(run.settings.ConfigDir.view()) + kStateFileName);
    pass.retry_held.assign(pass.retries.size(), false);
    for (std::size_t i = 0; i < pass.retries.size(); ++i)
        pass.retry_at[{pass.retries[i].area, pass.retries[i].message}] = i;
    Compose(run, users, &pass);
    if (!pass.work_failed) {
        if (pass.copies == 0) {
            Say(run, 1, "No Messages to Send\n");
        } else {
            Say(run, 1, "%d Message(s) to Send\n", pass.copies);
            HandOverCopies(run, &pass);
        }
    } else if (pass.work_created) {
        platform::RemoveFile(pass.work_path);
    }
    Finish(run, &pass);
}

}  // namespace tollpost
