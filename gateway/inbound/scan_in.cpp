// The inbound scan (tollpost -in): every mail waiting in the inbox becomes
// BBS messages for its recipients in the accepting area, or goes to the
// bad-mail area or back to its sender; its attachment is decoded into
// FileA; the inbox files that were fully served are removed at the end.
//
// ScanIn owns, for its one pass, the message base (opened and closed here),
// the one area that is open and locked at a time (its session: what it
// holds is on disk once it is unlocked and closed without a failure), the
// record of which inbox file has messages in that area, and the decoded
// attachments that wait for that session to end.
//
// Every mail once: a recipient is served when its messages were written and
// the area that holds them was unlocked and closed without error (or its
// mail went into BadA, or back to its sender). The record of served mail
// (gateway/state/served_mail.h) keeps, for every mail by the key of its
// bytes, which recipients were served; a later run serves only the others,
// and a mail leaves the inbox once all are served and its attachment is
// saved. Before the toss first writes into an area it records the run and
// the area; what it served goes into the record when the toss ends. A run
// that finds an earlier run unfinished (killed, or unable to record what it
// served) looks first into that run's areas for the messages it wrote
// (each carries its mail's serial in its MSGID), and records them as
// served. When the record cannot be written the toss writes nothing more,
// and the rest of the inbox waits; without a state database at all the
// toss goes on as it always did (the run has warned about it).
//
// Attachment first: a mail's uuencoded attachment is decoded into a hidden
// temporary file in FileA before any message of the mail is written, and
// takes its name once the session that served a user has ended; an
// attachment that cannot be written keeps the whole mail back.
//
// A message or an attachment that cannot be written is a warning (standard
// error and the log) and the run goes on (it ends with an exit code that
// says mail was left); a message that cannot be created, and every failure
// of the library or an area, ends the run through the message base's fatal
// path.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/message_id.h"
#include "gateway/common/time_stamp.h"
#include "gateway/inbound/attachment.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/inbox.h"
#include "gateway/inbound/mail_key.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/inbound/return_mail.h"
#include "gateway/inbound/toss_body.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/state/served_mail.h"
#include "gateway/state/thread_map.h"
#include "gateway/users/user_lookup.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/times.h"

namespace tollpost {

namespace {

constexpr char kOperation[] = "ScanIn";
// The from field keeps at most this many characters of the sender address.
constexpr std::size_t kSenderCut = 35;
// A subject with its part number is kept within this many characters, so
// that the number survives and the field keeps its zero.
constexpr std::size_t kPartSubjectMax = kSubjectWidth - 1;
// Decoded files that may wait for one session; the session ends early when
// more would.
constexpr std::size_t kWaitingFilesMax = 64;
// When the message that a reply answers is not at its recorded number (a
// Squish or JAM area renumbers after a kill), the toss looks at this many
// numbers below it.
constexpr std::uint32_t kOriginalSearch = 1000;
constexpr std::int64_t kSecondsADay = 24 * 60 * 60;
// A message's date arrived keeps even seconds: the run's start is taken
// this much earlier when messages are compared with it.
constexpr std::int32_t kStampSlack = 2;

// What became of one inbox file.
struct FileFate {
    bool served = false;   // every recipient was served, its attachment saved
    bool spoiled = false;  // an area holding its messages failed to close
};

// The date written of a message: the Date: of the mail when it gives a
// whole date and time, else the time each part arrives.
struct MailDate {
    bool usable = false;
    std::tm when{};
};

// One recipient of the mail at hand, looked up before anything is written.
struct Recipient {
    std::string name;     // as looked up: "mary smith"
    std::string address;  // its local part as the mail named it: "mary.smith"
    std::optional<std::string> bbs;  // the BBS user
    std::string to_name;   // the messages' to-name
    std::string key;      // the record's name for the messages: the to-name in lower case
};

// A message series written in the open session.
struct Written {
    std::size_t file = 0;
    std::string name;        // the record's name of the recipient
    std::uint32_t parts = 0;  // 0: the whole series; else the parts that stand (a *.MSG area)
};

// A mail's decoded attachment, waiting for the session that served a user.
struct Waiting {
    std::size_t file = 0;
    std::unique_ptr<platform::DurableFile> uuencoded;  // null without one
    std::unique_ptr<MimeMail> mime;                    // null without MIME parts
};

// The toss's state for one pass.
struct Toss {
    Toss(RunState& r, UserDirectory& u) : run(r), users(u) {}
    RunState& run;
    UserDirectory& users;
    InboundHeader header;
    TossBody body;
    bool first_part_held = false;  // the text block holds the first part
    AreaHandle area;
    std::string area_name;             // the open area's path; empty when none
    std::uint16_t area_kind = 0;
    std::vector<std::size_t> in_area;  // inbox files with messages in the open area
    std::vector<FileFate> fates;       // one for each name of InboxNames
    std::vector<std::string> log_notes;  // areas that failed to close, not yet warned about
    std::int32_t found = 0;

    // The session of the open area: its number, what it holds, what waits
    // for its end; and how each earlier session ended.
    int session = 0;
    std::vector<Written> written;
    std::vector<Waiting> waiting;
    std::size_t waiting_files = 0;
    std::vector<bool> session_ok;  // by session number (1 on)

    // The record of served mail.
    GatewayState* state = nullptr;
    bool recording = false;  // the record is kept this run
    bool halted = false;     // it cannot be written: nothing more is written this run
    ServedRecord record;
    std::vector<std::string> keys;  // each inbox file's key; empty when unknown
    ServedChanges changes;          // not yet in the record
    std::int32_t started = 0;
    std::int64_t run_id = 0;        // this run in the record, from its first area on
    std::set<std::string> run_areas;
    bool all_closed = true;         // every session ended well

    // Threads: the message the mail at hand answers, as the map knows it,
    // and its number in the open area once looked for (0: not there); the
    // pairs of the messages the open session wrote.
    std::optional<ThreadPair> reply;
    int reply_session = -1;  // the session reply_number was looked for in
    std::uint32_t reply_number = 0;
    // The MSGIDs of the open area's messages read in this session while
    // looking for originals (by number; empty: the message has none), so
    // that each message is read at most once a session.
    int msgids_session = -1;
    std::map<std::uint32_t, std::string> msgids;
    std::vector<ThreadPair> session_threads;
    // The originals of the open session's replies: their first-reply field
    // is written once the session's messages are in the area.
    struct Link {
        std::uint32_t original = 0;
        std::uint32_t reply = 0;
        std::string msgid;  // the original's
    };
    std::vector<Link> session_links;
};

// The file at hand.
struct FileToss {
    std::size_t file = 0;
    const char* path = "";       // the inbox file
    const char* body_path = "";  // where its body is read: the file or its decoded copy
    MailDate date;
    bool attachment = false;     // a uuencoded block: the messages carry its name
    const ServedMail* known = nullptr;  // what the record knows of the mail
    std::set<std::string> served;       // the record's names served for it in this run
    int delivered = 0;                  // users written to in this run
    int user_session = 0;               // the session that holds them
};

// The six numbers of the date text "month/day/year hours:minutes:seconds",
// the year counted from 1900. A two-digit year below 50 is one of the
// 2000s, as RFC 2822 reads the old two-digit form; a date the message
// base cannot keep (before 1980, after 2107) is no usable date.
MailDate ReadMailDate(const char* date_text) {
    MailDate date;
    int month = 0, day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
    if (std::sscanf(date_text, "%d/%d/%d %d:%d:%d", &month, &day, &year, &hours, &minutes,
                    &seconds) != 6)
        return date;
    if (year >= 0 && year < 50) year += 100;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 80 || year > 207 || hours < 0 ||
        hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 60)
        return date;
    date.usable = true;
    date.when.tm_mon = month - 1;
    date.when.tm_mday = day;
    date.when.tm_year = year;
    date.when.tm_hour = hours;
    date.when.tm_min = minutes;
    date.when.tm_sec = seconds > 59 ? 59 : seconds;
    return date;
}

// ---- The record ----

const ServedRecipient* KnownRecipient(const ServedMail* mail, ServedKind kind, const std::string& name) {
    if (mail == nullptr) return nullptr;
    for (const ServedRecipient& r : mail->recipients)
        if (r.kind == kind && r.name == name) return &r;
    return nullptr;
}

// Nothing more is written in this run: without the record a later run
// could serve the same recipients again.
void Halt(Toss& t) {
    if (t.halted) return;
    t.halted = true;
    Warn(t.run, "Tollpost: the record of served mail cannot be written, the rest of Inbox waits for the next run\n");
    RaiseExitCode(t.run.ExitCode, kExitMailLeft);
}

// Writes what waits for the record; a failure halts the toss.
bool CommitChanges(Toss& t) {
    if (!t.recording || t.changes.empty()) return true;
    if (!CommitServedChanges(t.state, t.changes)) {
        Halt(t);
        return false;
    }
    t.changes = ServedChanges();
    return true;
}

ServedMail& ChangedMail(Toss& t, std::size_t file) {
    ServedMail& mail = t.changes.mails[t.keys[file]];
    mail.name = PoolName(t.run.buffers.InboxNames, file);
    return mail;
}

void RecordRecipient(Toss& t, std::size_t file, ServedKind kind, const std::string& name,
                     std::uint32_t parts = 0) {
    if (!t.recording || t.keys[file].empty()) return;
    ChangedMail(t, file);
    t.changes.recipients.push_back({t.keys[file], ServedRecipient{kind, name, parts}});
}

void RecordAttachment(Toss& t, std::size_t file, AttachmentState state) {
    if (!t.recording || t.keys[file].empty()) return;
    ServedMail& mail = ChangedMail(t, file);
    if (mail.attachment < state) mail.attachment = state;
}

// ---- Areas and their sessions ----

// Gives the waiting attachment its name in FileA; false when it could not
// be saved (the mail then stays for it). With `later`, FileA is flushed by
// the caller, with the rest of the batch.
bool SaveAttachment(Toss& t, Waiting& w, platform::FolderFlushes* later = nullptr) {
    bool saved = true;
    if (w.uuencoded) saved = CommitAttachment(t.run, w.uuencoded.get(), later);
    if (w.mime) saved = FinishMimeMail(t.run, w.mime.get(), 1, later) && saved;
    return saved;
}

void DropAttachment(Toss& t, Waiting& w) {
    if (w.uuencoded) w.uuencoded->Abandon();
    if (w.mime) FinishMimeMail(t.run, w.mime.get(), 0);
}

// After a session that served a user of the file's mail: the attachment
// is saved, or the mail stays for it.
void AttachmentSaved(Toss& t, std::size_t file, bool saved) {
    if (saved) {
        RecordAttachment(t, file, AttachmentState::Saved);
        return;
    }
    RecordAttachment(t, file, AttachmentState::Due);
    const char* path_name = PoolName(t.run.buffers.InboxNames, file);
    Warn(t.run, "%s%s stays in Inbox for its attachment\n", t.run.settings.ServerI.c_str(), path_name);
    t.fates[file].spoiled = true;
    RaiseExitCode(t.run.ExitCode, kExitMailLeft);
}

// The waiting attachment's files whose content waits for a flush; a file
// that cannot be flushed fails its commit after.
void AttachmentFiles(Waiting& w, std::vector<platform::DurableFile*>* files) {
    if (w.uuencoded) files->push_back(w.uuencoded.get());
    if (w.mime)
        for (MimeFile& f : w.mime->files) files->push_back(f.file.get());
}

// The attachments that waited for a session that ended well, saved as one
// batch: every file's content is flushed (all together), then each
// takes its name, then FileA is flushed once. Each mail is saved, or stays
// for its attachment.
void SaveWaitingAttachments(Toss& t) {
    std::vector<platform::DurableFile*> files;
    for (Waiting& w : t.waiting) AttachmentFiles(w, &files);
    platform::FlushTogether(files);
    platform::FolderFlushes folders;
    std::vector<bool> saved;
    for (Waiting& w : t.waiting) saved.push_back(SaveAttachment(t, w, &folders));
    bool flushed = folders.Flush();
    if (!flushed) Warn(t.run, "Can't Write Attach File \"%s\"\n", t.run.settings.FileA.c_str());
    for (std::size_t i = 0; i < t.waiting.size(); ++i) AttachmentSaved(t, t.waiting[i].file, saved[i] && flushed);
}

void LinkOriginals(Toss& t);

// Unlocks and closes the open area, which ends its session. When what it
// held back could not be written, the inbox files with messages in it stay
// in the inbox and their attachments wait for the next run; else the
// recipients it holds are served.
void CloseOpenArea(Toss& t) {
    if (!t.area.is_open()) return;
    bool ok = UnlockArea(&t.area);
    ok = CloseArea(&t.area) && ok;
    t.session_ok[static_cast<std::size_t>(t.session)] = ok;
    if (!ok) {
        // The log line of the recipient at hand may be half written: the
        // warning follows once that line is complete.
        t.log_notes.push_back(t.area_name);
        for (std::size_t file : t.in_area) t.fates[file].spoiled = true;
        RaiseExitCode(t.run.ExitCode, kExitMailLeft);
        t.all_closed = false;  // the next run looks into the area for what did reach it
        for (Waiting& w : t.waiting) DropAttachment(t, w);
    } else {
        for (const Written& w : t.written) RecordRecipient(t, w.file, ServedKind::Messages, w.name, w.parts);
        for (ThreadPair& p : t.session_threads) t.changes.threads.push_back(std::move(p));
        LinkOriginals(t);
        SaveWaitingAttachments(t);
    }
    t.written.clear();
    t.session_threads.clear();
    t.session_links.clear();
    t.waiting.clear();
    t.waiting_files = 0;
    t.in_area.clear();
    t.area_name.clear();
}

void WriteLogNotes(Toss& t) {
    for (const std::string& area : t.log_notes)
        Warn(t.run, "Can't Close Area \"%s\", its new mail stays in Inbox\n", area.c_str());
    t.log_notes.clear();
}

// Opens and locks the area, which starts a session. Before the first
// session of an area in this run, the run and the area's highest message
// number go into the record; when they cannot, the area is closed again
// and the toss halts. False then.
bool OpenArea(Toss& t, const char* path, std::uint16_t kind) {
    t.area = OpenAreaOrExit(path, kind);
    LockAreaOrExit(&t.area, kOperation);
    t.area_name = path;
    t.area_kind = kind;
    t.session = static_cast<int>(t.session_ok.size());
    t.session_ok.push_back(false);
    if (!t.recording || t.run_areas.count(path) != 0) return true;
    TossRunArea area{path, kind, HighestNumberOrExit(&t.area, kOperation)};
    bool recorded = false;
    if (t.run_id == 0) {
        t.run_id = BeginTossRun(t.state, t.started, std::string(t.run.settings.MyA.view()), area);
        recorded = t.run_id != 0;
    } else {
        recorded = AddTossRunArea(t.state, t.run_id, area);
    }
    if (recorded) {
        t.run_areas.insert(path);
        return true;
    }
    Halt(t);
    CloseOpenArea(t);  // nothing was written in it
    return false;
}

// ---- A killed run's messages ----

bool Before(const PackedStamp& a, const PackedStamp& b) {
    return a.date != b.date ? a.date < b.date : a.time < b.time;
}

// The MSGID of a control block: its address and serial. False without one.
bool ControlMsgid(const char* control, std::size_t length, std::string* address, std::uint32_t* serial) {
    std::string_view block(control, length);
    std::size_t zero = block.find('\0');
    if (zero != std::string_view::npos) block = block.substr(0, zero);
    static constexpr std::string_view kEntry = "\x01MSGID: ";
    std::size_t at = block.find(kEntry);
    if (at == std::string_view::npos) return false;
    std::string_view value = block.substr(at + kEntry.size());
    value = value.substr(0, value.find('\x01'));
    std::size_t blank = value.rfind(' ');
    if (blank == std::string_view::npos) return false;
    *address = std::string(value.substr(0, blank));
    std::string hex(value.substr(blank + 1));
    char* end = nullptr;
    unsigned long number = std::strtoul(hex.c_str(), &end, 16);
    if (hex.empty() || end == nullptr || *end != '\0') return false;
    *serial = static_cast<std::uint32_t>(number);
    return true;
}

// Squish and JAM areas publish what a lock session wrote when it ends, all
// of it or (after a failed write or a kill) none; a *.MSG area holds each
// message once it is written.
bool WholeSessions(std::uint16_t kind) { return kind == kAreaKindSquish || kind == kAreaKindJam; }

bool AreaExists(const TossRunArea& area) {
    if (area.kind == kAreaKindSquish) return platform::PathExists(area.path + ".sqd");
    if (area.kind == kAreaKindJam) return platform::PathExists(area.path + ".jhr");
    return platform::IsDirectory(area.path);
}

// Looks into one area of an unfinished run, from its last message back to
// its messages from before the run, for the messages of the mails listed
// now, and notes their recipients as served.
void LookIntoArea(Toss& t, const TossRun& run, const TossRunArea& where,
                  const std::multimap<std::uint32_t, std::size_t>& by_serial, ServedChanges* found) {
    if (!AreaExists(where)) return;
    AreaHandle area = OpenAreaOrExit(where.path, where.kind);
    // A JAM session killed between its index and its base header left the
    // area's count of messages behind; a session of its own sets it right.
    const bool session = where.kind == kAreaKindJam;
    if (session) LockAreaOrExit(&area, kOperation);
    std::uint32_t highest = HighestNumberOrExit(&area, kOperation);
    PackedStamp since = PackStamp(platform::LocalTime(static_cast<std::int32_t>(run.started) - kStampSlack));
    std::vector<char> control(t.run.buffers.ControlBufferSize > 0 ? t.run.buffers.ControlBufferSize : 65536);
    std::map<std::pair<std::size_t, std::string>, std::uint32_t> parts;
    for (MessageHandle m = highest > 0 ? OpenMessageNumber(&area, highest, MessageAccess::Read) : MessageHandle();
         m.is_open(); m = OpenPreviousMessage(&area, MessageAccess::Read)) {
        MessageHeader h;
        if (!ReadMessageHeader(&m, &h)) continue;
        // Below its mark and from before the run, a message was there before.
        if (m.number() <= where.mark && Before(h.arrived, since)) break;
        MessageBlocks got;
        std::string address;
        std::uint32_t serial = 0;
        if (!ReadMessageBlocks(&m, nullptr, 0, control.data(), control.size(), &got) ||
            !ControlMsgid(control.data(), got.control_length, &address, &serial) || address != run.address)
            continue;
        auto range = by_serial.equal_range(serial);
        for (auto it = range.first; it != range.second; ++it)
            ++parts[{it->second, platform::LowerAsciiText(ToText(h))}];
    }
    if (session) UnlockArea(&area);
    CloseArea(&area);
    bool bad_area = where.path == t.run.settings.BadA.path.view();
    for (const auto& [which, count] : parts) {
        const std::string& key = t.keys[which.first];
        // A Squish or JAM session reaches the area whole or not at all;
        // *.MSG messages one by one, so a series may stand only in part.
        std::uint32_t stand = WholeSessions(where.kind) ? 0 : count;
        found->recipients.push_back({key, ServedRecipient{ServedKind::Messages, which.second, stand}});
        ServedMail& mail = found->mails[key];
        mail.name = PoolName(t.run.buffers.InboxNames, which.first);
        if (!bad_area && mail.attachment < AttachmentState::Due) mail.attachment = AttachmentState::Due;
    }
}

// Before anything is written: the runs that did not finish are looked
// into, and what they served goes into the record.
void RecoverUnfinishedRuns(Toss& t) {
    std::vector<TossRun> runs;
    if (!UnfinishedTossRuns(t.state, &runs)) {
        Halt(t);
        return;
    }
    if (runs.empty()) return;
    std::multimap<std::uint32_t, std::size_t> by_serial;
    for (std::size_t file = 0; file < t.keys.size(); ++file)
        if (!t.keys[file].empty()) by_serial.emplace(MailSerial(t.keys[file]), file);
    for (const TossRun& run : runs) {
        Say(t.run, 2, "  Looking for the messages of an unfinished toss\n");
        ServedChanges found;
        if (!by_serial.empty())
            for (const TossRunArea& area : run.areas) LookIntoArea(t, run, area, by_serial, &found);
        if (!CommitServedChanges(t.state, found, run.run)) {
            Halt(t);
            return;
        }
        for (const auto& [key, mail] : found.mails) {
            ServedMail& known = t.record[key];
            known.name = mail.name;
            if (known.attachment < mail.attachment) known.attachment = mail.attachment;
        }
        for (const auto& [key, r] : found.recipients) t.record[key].recipients.push_back(r);
    }
}

// ---- One inbox file ----

void HoldFirstPart(Toss& t, const char* path) {
    if (t.first_part_held) return;
    ReadFirstPartAgain(t.run, &t.body, path);
    t.first_part_held = true;
}

void SetPartSubject(Toss& t, MessageHeader* h, int part) {
    std::string subject(t.header.subject.view());
    for (char& c : subject)
        if (c == '\n') c = ' ';
    if (part == 1 && t.body.first_offset == 0) {
        SetSubject(h, subject);
        return;
    }
    char number[32];
    std::snprintf(number, sizeof number, " (Part %d)", part);
    std::size_t room = kPartSubjectMax - std::strlen(number);
    if (subject.size() > room) subject.resize(room);
    SetSubject(h, subject + number);
}

// ---- Threads ----

// The value of the control block's MSGID entry; empty without one.
std::string MsgidOf(const char* control, std::size_t length) {
    std::string_view block(control, length);
    block = block.substr(0, block.find('\0'));
    static constexpr std::string_view kEntry = "\x01MSGID: ";
    std::size_t at = block.find(kEntry);
    if (at == std::string_view::npos) return std::string();
    std::string_view value = block.substr(at + kEntry.size());
    return std::string(value.substr(0, value.find('\x01')));
}

// Whether the control block holds "MSGID: msgid".
bool HoldsMsgid(const char* control, std::size_t length, const std::string& msgid) {
    std::string_view block(control, length);
    block = block.substr(0, block.find('\0'));
    const std::string entry = "\x01MSGID: " + msgid;
    for (std::size_t at = block.find(entry); at != std::string_view::npos; at = block.find(entry, at + 1)) {
        std::size_t end = at + entry.size();
        if (end == block.size() || block[end] == '\x01') return true;
    }
    return false;
}

// The kludges of the mail at hand (REPLYADDR and REPLYTO as FSC-0035 has
// them, its Message-ID as RFCID, and REPLY: with the MSGID of the message
// it answers, when the map knows one), for the body reader; and the
// message it answers, for the reply links.
void PrepareThread(Toss& t) {
    const InboundHeader& h = t.header;
    const Settings& s = t.run.settings;
    t.body.kludges.clear();
    t.reply.reset();
    t.reply_session = -1;
    t.reply_number = 0;
    // In-Reply-To: first, then References: from its last id back.
    std::vector<std::string> ids = h.in_reply_to;
    ids.insert(ids.end(), h.references.rbegin(), h.references.rend());
    if (t.state != nullptr) {
        const std::string_view area = SelectedArea(t.run, h).path.view();
        std::set<std::string> asked;
        for (const std::string& id : ids) {
            if (id == h.message_id || !asked.insert(id).second) continue;
            std::vector<ThreadPair> pairs = ThreadsOfMessageId(t.state, id);
            if (pairs.empty()) continue;
            auto same_area = std::find_if(pairs.begin(), pairs.end(),
                                          [&](const ThreadPair& p) { return p.area == area; });
            t.reply = same_area != pairs.end() ? *same_area : pairs.front();
            break;
        }
    }
    // An id the gateway made of a MSGID names that message though the map
    // does not know it (a database lost or new): REPLY: without the links.
    for (std::size_t i = 0; !t.reply && i < ids.size(); ++i) {
        std::string msgid = MsgidOfMessageId(ids[i], s.MyDom.view());
        if (msgid.empty()) continue;
        ThreadPair p;
        p.msgid = std::move(msgid);
        p.origin = ThreadOrigin::Sent;
        t.reply = std::move(p);
    }
    if (t.reply) t.body.kludges.push_back("REPLY: " + t.reply->msgid);
    // The address comes from the mail: one with a control byte (0x01 would
    // begin a kludge of its own) gets no REPLYADDR line.
    std::string_view sender = h.sender.view();
    bool plain = !sender.empty() && std::none_of(sender.begin(), sender.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (plain) t.body.kludges.push_back("REPLYADDR " + std::string(sender));
    t.body.kludges.push_back("REPLYTO " + std::string(s.MyA.view()) + " UUCP");
    if (!h.message_id.empty()) t.body.kludges.push_back("RFCID: " + h.message_id);
}

// The number of the message the mail at hand answers, when it stands in
// the open area (looked for once per session): at its recorded number, or
// below it when the area was renumbered since. 0 when it is not there.
std::uint32_t OriginalNumber(Toss& t) {
    if (!t.reply || t.reply->area != t.area_name || t.reply->number == 0) return 0;
    if (t.reply_session == t.session) return t.reply_number;
    t.reply_session = t.session;
    t.reply_number = 0;
    if (t.msgids_session != t.session) {
        t.msgids_session = t.session;
        t.msgids.clear();
    }
    std::uint32_t highest = HighestNumberOrExit(&t.area, kOperation);
    std::uint32_t n = std::min(t.reply->number, highest);
    std::vector<char> control;
    for (std::uint32_t looked = 0; n >= 1 && looked < kOriginalSearch; --n, ++looked) {
        auto known = t.msgids.find(n);
        if (known == t.msgids.end()) {
            std::string msgid;
            MessageHandle m = OpenMessageNumber(&t.area, n, MessageAccess::Read);
            if (m.is_open()) {
                if (control.empty()) control.resize(t.run.buffers.ControlBufferSize > 0 ? t.run.buffers.ControlBufferSize : 65536);
                MessageBlocks got;
                if (ReadMessageBlocks(&m, nullptr, 0, control.data(), control.size(), &got))
                    msgid = MsgidOf(control.data(), got.control_length);
                CloseMessage(&m);
            }
            known = t.msgids.emplace(n, std::move(msgid)).first;
        }
        if (known->second == t.reply->msgid) {
            t.reply_number = n;
            break;
        }
    }
    return t.reply_number;
}

// After the first part of a series was written: the link to it from the
// original and the message's pair wait for the session's end.
void ThreadWritten(Toss& t, std::uint32_t original) {
    std::uint32_t number = HighestNumberOrExit(&t.area, kOperation);
    if (original != 0 && number != original) t.session_links.push_back({original, number, t.reply->msgid});
    if (!t.recording || t.header.message_id.empty() || t.body.msgid.empty()) return;
    ThreadPair p;
    p.msgid = t.body.msgid;
    p.message_id = t.header.message_id;
    p.origin = ThreadOrigin::Tossed;
    p.area = t.area_name;
    p.number = number;
    p.address = std::string(t.header.sender.view());
    p.made = t.started;
    t.session_threads.push_back(std::move(p));
}

// After a session that ended well: each original that its replies answer
// names the first of them as its first reply, when it names none yet, in
// a short session of its own, so that no original names a reply that did
// not reach the area. The original is checked by its MSGID again; a link
// that cannot be written is a warning and costs the link only.
void LinkOriginals(Toss& t) {
    if (t.session_links.empty()) return;
    AreaHandle area = OpenAreaOrExit(t.area_name, t.area_kind);
    LockAreaOrExit(&area, kOperation);
    std::vector<char> control(t.run.buffers.ControlBufferSize > 0 ? t.run.buffers.ControlBufferSize : 65536);
    bool ok = true;
    for (const Toss::Link& link : t.session_links) {
        MessageHandle m = OpenMessageNumber(&area, link.original, MessageAccess::ReadWrite);
        MessageHeader h;
        MessageBlocks got;
        bool same = m.is_open() && ReadMessageHeader(&m, &h) &&
                    ReadMessageBlocks(&m, nullptr, 0, control.data(), control.size(), &got) &&
                    HoldsMsgid(control.data(), got.control_length, link.msgid);
        if (same && FirstReply(h) == 0) {
            SetFirstReply(&h, link.reply);
            if (!WriteHeaderBack(&m, h)) ok = false;
        }
        if (!CloseMessage(&m) && same) ok = false;
    }
    ok = UnlockArea(&area) && ok;
    ok = CloseArea(&area) && ok;
    if (!ok) Warn(t.run, "Tollpost: Can't link the messages of \"%s\" to their replies\n", t.area_name.c_str());
}

// Writes the series of parts for one recipient into the open area: the
// first part as the body reader built it, then each later part, read from
// the body's file (the inbox file, or a MIME mail's decoded copy). The
// first `skip` parts stand already and are passed over. `stand` gets the
// parts that stand in the area afterwards. False when a message could not
// be written whole (reported here, naming the inbox file that stays).
bool WriteSeries(Toss& t, const FileToss& f, const std::string& to_name, std::uint32_t skip,
                 std::uint32_t* stand) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    WorkBuffers& b = run.buffers;
    long long offset = t.body.first_offset;
    int part = 1;
    *stand = 0;
    for (;;) {
        if (static_cast<std::uint32_t>(part) > skip) {
            std::uint32_t text_length = TextBlockLength(t.body.text);
            std::uint32_t control_length = ControlBlockLength(b);
            std::uint32_t total_length = text_length + control_length + 2;

            MessageHeader h;
            StartDeliveredHeader(s, &h);
            std::tm arrived = platform::LocalTime(platform::CurrentTime());
            SetTo(&h, to_name);
            SetFrom(&h, t.header.sender.view().substr(0, kSenderCut));
            if (f.attachment) {
                h.attr |= kAttrFile;
                SetSubject(&h, t.body.attachment.view());
            } else {
                SetPartSubject(t, &h, part);
            }
            h.dest = s.OwnAddress;
            h.written = PackStamp(f.date.usable ? f.date.when : arrived);
            h.arrived = PackStamp(arrived);
            std::uint32_t original = part == 1 ? OriginalNumber(t) : 0;
            if (original != 0) SetReplyTo(&h, original);

            MessageHandle message = CreateMessage(&t.area);
            if (!message.is_open()) Fatal(kExitFailure, "Can't Open Message\n");
            bool ok = WriteNewMessage(&message, h, b.TextBuffer + t.body.text.start, text_length,
                                      total_length, b.ControlBuffer + b.ControlStart, control_length);
            ok = CloseMessage(&message) && ok;
            if (!ok) {
                Warn(run, "Can't Write Message in Area \"%s\", %s stays in Inbox\n", t.area_name.c_str(),
                     f.path);
                RaiseExitCode(run.ExitCode, kExitMailLeft);
                return false;
            }
            if (part == 1) ThreadWritten(t, original);
        }
        *stand = static_cast<std::uint32_t>(part);
        if (offset == 0) return true;
        ++part;
        Say(run, 1, " Part %d\n", part);
        t.first_part_held = false;
        offset = ReadNextPart(run, &t.body, f.body_path, offset);
    }
}

enum class Outcome { Served, Unserved, Kept };

// Returns the mail for one unknown recipient. Served when it was handed
// over (and recorded).
Outcome ReturnToSender(Toss& t, FileToss& f, const Recipient& r) {
    RunState& run = t.run;
    Say(run, 1, "Bouncing to %s\n", t.header.return_path.c_str());
    LogLine(run, " Bouncing to %s", t.header.return_path.c_str());
    HoldFirstPart(t, f.body_path);
    ReturnedMail mail;
    mail.name = r.name.c_str();
    mail.address = r.address.c_str();
    mail.return_path = t.header.return_path.c_str();
    mail.mail_path = f.path;
    mail.body_room = run.buffers.TextBufferSize > kSplitReserve ? run.buffers.TextBufferSize - kSplitReserve : 0;
    mail.text = t.body.text;
    // A return that could not be handed over keeps the mail for the next run.
    if (!ReturnMail(run, mail)) {
        RaiseExitCode(run.ExitCode, kExitMailLeft);
        return Outcome::Unserved;
    }
    // Recorded at once: a mail that went back must not go back again.
    RecordRecipient(t, f.file, ServedKind::Returned, platform::LowerAsciiText(r.name));
    CommitChanges(t);
    return Outcome::Served;
}

// One recipient of the file at hand: skipped, returned, kept, or written
// into its area or BadA.
Outcome TossRecipient(Toss& t, FileToss& f, const Recipient& r) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    if (t.halted) return Outcome::Unserved;

    Say(run, 2, "  Looking for user %s\n", r.name.c_str());
    LogWrite(run, " To: %s", r.name.c_str());
    if (f.attachment) LogWrite(run, " (Attached File %s)", t.body.attachment.c_str());

    // What the record (or this run) served already is not served again.
    // A recipient whose mail went back, or stays because it may not go
    // back, is not served otherwise either, though the user be there now.
    std::string unknown_name = platform::LowerAsciiText(r.name);
    const ServedRecipient* before = KnownRecipient(f.known, ServedKind::Messages, r.key);
    bool returned = KnownRecipient(f.known, ServedKind::Returned, unknown_name) != nullptr;
    if (f.served.count(r.key) != 0 || (before != nullptr && before->parts == 0) || returned) {
        Say(run, 1, "User \"%s\" served before\n", r.name.c_str());
        LogWrite(run, " Served before\n");
        return Outcome::Served;
    }
    if (KnownRecipient(f.known, ServedKind::Kept, unknown_name) != nullptr) {
        Say(run, 1, "User \"%s\" not found, the mail stays\n", r.name.c_str());
        LogWrite(run, " User not found, the mail stays\n");
        return Outcome::Kept;
    }

    const AreaSpec& selected = SelectedArea(run, t.header);
    if (!r.bbs) {
        Say(run, 1, "User \"%s\" not found\n", r.name.c_str());
        LogWrite(run, " User not found\n");
        if (s.BounceB) {
            const char* why = WhyNotReturned(t.header);
            if (why == nullptr) return ReturnToSender(t, f, r);
            // A mail that may not go back (a bounce, automatic or list mail)
            // goes into BadA when the configuration names one, else it
            // stays, and no later run tries it again; the inbox report
            // lists it.
            Say(run, 1, "Not bouncing (%s)\n", why);
            LogLine(run, " Not bouncing (%s)", why);
            if (!s.TossB && !s.BadAGiven) {
                RecordRecipient(t, f.file, ServedKind::Kept, unknown_name);
                return Outcome::Kept;
            }
        } else if (!s.TossB) {
            return Outcome::Unserved;
        }
        CloseOpenArea(t);
        if (!OpenArea(t, s.BadA.path.c_str(), s.BadA.kind)) return Outcome::Unserved;
    } else {
        ++t.found;
        if (t.area.is_open() && t.area_name != selected.path.view()) {
            Say(run, 1, "Closing Area \"%s\"\n", t.area_name.c_str());
            CloseOpenArea(t);
        }
        if (!t.area.is_open()) {
            Say(run, 1, "Opening Area \"%s\"\n", selected.path.c_str());
            if (!OpenArea(t, selected.path.c_str(), selected.kind)) return Outcome::Unserved;
        }
    }

    Say(run, 1, "User %s from %s in %s\n", r.to_name.c_str(), t.header.sender.c_str(), selected.path.c_str());
    LogWrite(run, " From: %s in %s\n", t.header.sender.c_str(), selected.path.c_str());

    HoldFirstPart(t, f.body_path);
    std::uint32_t skip = before != nullptr ? before->parts : 0;
    std::uint32_t stand = 0;
    bool whole = WriteSeries(t, f, r.to_name, skip, &stand);
    if (t.in_area.empty() || t.in_area.back() != f.file) t.in_area.push_back(f.file);
    if (!whole) {
        // The parts that stand in a *.MSG area are not written again.
        if (!WholeSessions(t.area_kind) && stand > skip) t.written.push_back({f.file, r.key, stand});
        return Outcome::Unserved;
    }
    t.written.push_back({f.file, r.key, 0});
    f.served.insert(r.key);
    if (r.bbs) {
        ++f.delivered;
        f.user_session = t.session;
    }
    return Outcome::Served;
}

// The name a recipient of the AddressList is looked up by: a local part
// first_last or first.last as "first last".
std::string LookupName(const char* entry) {
    std::string name(entry);
    for (char& c : name)
        if (c == '.') c = ' ';
    return name;
}

// Reading the headers first pays when the user sources hold more than
// this many bytes for each listed mail: a header costs about what reading
// and tabling that much of a source whole costs beyond reading it for the
// known keys.
constexpr long long kSourceBytesPerMail = 16 * 1024;

// The recipients of every listed mail, read from their headers before the
// toss and handed to the user lookups, so that each user source is read
// once for all of them (rather than whole and tabled), when the sources
// are large beside the inbox. Only a hint: a recipient missed here (a file
// that changed since) is looked up all the same, and the answers are the
// same either way. Nothing of this read is shown; the toss reads each
// header again.
void ExpectRecipients(Toss& t) {
    RunState& run = t.run;
    // The index answers, read by key.
    if (t.users.NameIndex.open) return;
    long long bytes = 0;
    const UserSources& sources = run.settings.Users;
    for (std::size_t i = 0; i < sources.count && i < kMaxUserSources; ++i) {
        long long size = 0;
        if (platform::FileSize(sources.entries[i].path.view(), &size)) bytes += size;
    }
    if (bytes <= kSourceBytesPerMail * static_cast<long long>(run.buffers.InboxNames.count)) return;
    int verbosity = run.settings.Verbosity;
    run.settings.Verbosity = 0;
    InboundHeader header;
    std::vector<std::string> keys;
    char path[kInboxPathSize];
    for (std::size_t file = 0; file < run.buffers.InboxNames.count; ++file) {
        if (!InboxPath(run, PoolName(run.buffers.InboxNames, file), path, sizeof path) ||
            !platform::IsPlainFile(path))
            continue;
        platform::Stream stream = platform::OpenStream(path, "r");
        if (!stream) continue;
        ReadHeaderFrom(run, &header, stream.get());
        for (std::int32_t n = 0; n < run.Addresses.count; ++n)
            if (const char* entry = AddressEntryText(&run.Addresses, n)) keys.push_back(LookupName(entry));
    }
    run.settings.Verbosity = verbosity;
    ResetAddressList(&run.Addresses);
    ExpectUserLookups(t.users, keys);
}

// The recipients of the AddressList, looked up.
std::vector<Recipient> LookUpRecipients(Toss& t) {
    RunState& run = t.run;
    std::vector<Recipient> recipients;
    for (std::int32_t n = 0; n < run.Addresses.count; ++n) {
        char* entry = AddressEntryText(&run.Addresses, n);
        if (entry == nullptr) continue;
        Recipient r;
        r.address = entry;
        r.name = LookupName(entry);
        std::copy(r.name.begin(), r.name.end(), entry);  // the entry holds the name looked up
        r.bbs = LookupBbsName(run.settings, t.users, r.name);
        r.to_name = r.bbs ? *r.bbs : r.name;
        if (r.to_name.size() > kToWidth) r.to_name.resize(kToWidth);
        r.key = platform::LowerAsciiText(r.to_name);
        recipients.push_back(std::move(r));
    }
    return recipients;
}

// Whether a user of the mail will be written to in this run.
bool WillDeliver(const Toss& t, const FileToss& f, const std::vector<Recipient>& recipients) {
    if (t.halted) return false;
    for (const Recipient& r : recipients) {
        if (!r.bbs) continue;
        const ServedRecipient* before = KnownRecipient(f.known, ServedKind::Messages, r.key);
        if (before == nullptr || before->parts != 0) return true;
    }
    return false;
}

void TossFile(Toss& t, std::size_t file) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    char path[kInboxPathSize];
    if (t.halted) return;
    if (!InboxPath(run, PoolName(run.buffers.InboxNames, file), path, sizeof path)) return;
    // Decoded files wait for their session; so many may not.
    if (t.waiting_files >= kWaitingFilesMax) CloseOpenArea(t);

    Say(run, 2, "  Reading Header\n");
    if (ReadHeader(run, &t.header, path) != 0) {
        // A mail file that could not be read stays for the next run; a
        // name that is no plain file (a folder, a link) is no mail at all.
        if (platform::IsPlainFile(path)) RaiseExitCode(run.ExitCode, kExitMailLeft);
        return;
    }
    if (run.Addresses.count == 0) {
        Warn(run, "Couldn't find recipient in %s\n", path);
        return;
    }
    FileToss f;
    f.file = file;
    f.path = path;
    f.date = ReadMailDate(t.header.date_text.c_str());
    const std::string& key = t.keys[file];
    if (t.recording && key.empty()) {
        // It could not be read whole for its key.
        Warn(run, "Can't Open \"%s\"\n", path);
        RaiseExitCode(run.ExitCode, kExitMailLeft);
        return;
    }
    auto known = t.record.find(key);
    if (!key.empty() && known != t.record.end()) f.known = &known->second;
    std::vector<Recipient> recipients = LookUpRecipients(t);
    bool due = f.known != nullptr && f.known->attachment == AttachmentState::Due;
    bool decode = !s.IgnoreF && (WillDeliver(t, f, recipients) || due);

    Say(run, 2, "  Reading Body\n");
    // With Mime = yes a MIME mail is read from its decoded copy.
    auto mime = std::make_unique<MimeMail>();
    f.body_path = s.Mime ? DecodeMimeMail(run, &t.header, path, mime.get()) : path;
    PrepareThread(t);
    // The serial of its MSGID names the mail (a killed run's messages are
    // found by it).
    std::optional<std::uint32_t> serial;
    if (!key.empty()) serial = MailSerial(key);
    f.attachment = ReadBody(run, &t.body, f.body_path, t.found, serial);
    AddMimeControl(run, *mime);
    t.first_part_held = true;
    if (f.attachment) Say(run, 1, "Attached file %s\n", t.body.attachment.c_str());

    // The attachment first: when it cannot be written, no message is.
    std::unique_ptr<platform::DurableFile> uuencoded;
    if (decode && mime->failed) {
        Warn(run, "%s stays in Inbox for its attachment\n", path);
        RaiseExitCode(run.ExitCode, kExitMailLeft);
        return;
    }
    if (decode && f.attachment) {
        Say(run, 1, "Extracting Attached File: %s\n", t.body.attachment.c_str());
        uuencoded = std::make_unique<platform::DurableFile>();
        AttachmentName name;
        if (!DecodeAttachment(run, f.body_path, &name, uuencoded.get())) {
            Warn(run, "%s stays in Inbox for its attachment\n", path);
            RaiseExitCode(run.ExitCode, kExitMailLeft);
            return;
        }
    }

    int unserved = 0;
    int kept = 0;
    for (const Recipient& r : recipients) {
        switch (TossRecipient(t, f, r)) {
            case Outcome::Served: break;
            case Outcome::Unserved: ++unserved; break;
            case Outcome::Kept: ++kept; break;
        }
    }
    WriteLogNotes(t);

    // The attachment takes its name once the session that served a user
    // has ended (or now, when a user was served by an earlier run).
    Waiting w;
    w.file = file;
    if (uuencoded && uuencoded->is_open()) w.uuencoded = std::move(uuencoded);
    if (mime->decoded) w.mime = std::move(mime);
    bool attachment_saved = true;
    bool any = w.uuencoded || (w.mime && !w.mime->files.empty());
    if (f.delivered > 0 && f.user_session == t.session && t.area.is_open()) {
        if (any) {
            t.waiting_files += (w.uuencoded ? 1 : 0) + (w.mime ? w.mime->files.size() : 0);
            t.waiting.push_back(std::move(w));
        } else {
            RecordAttachment(t, file, AttachmentState::Saved);
        }
    } else if (f.delivered > 0 && t.session_ok[static_cast<std::size_t>(f.user_session)]) {
        AttachmentSaved(t, file, attachment_saved = SaveAttachment(t, w));
    } else if (f.delivered == 0 && due) {
        AttachmentSaved(t, file, attachment_saved = SaveAttachment(t, w));
    } else {
        DropAttachment(t, w);
    }
    if (unserved == 0 && kept == 0 && attachment_saved) t.fates[file].served = true;
}

// The keys of every listed file, for the record and for a killed run's
// messages.
void TakeKeys(Toss& t) {
    RunState& run = t.run;
    std::size_t files = run.buffers.InboxNames.count;
    char path[kInboxPathSize];
    for (std::size_t file = 0; file < files; ++file)
        if (InboxPath(run, PoolName(run.buffers.InboxNames, file), path, sizeof path))
            MailKeyOf(path, &t.keys[file]);
}

// The entries of mails that are gone from the inbox: not listed in this
// run, and no file of their name is left. Only a run that listed the
// whole inbox can tell: with UseTime a mail that stays is not listed
// once it is older than the stamp, nor is a file past a full list, and
// such a mail may stand under another name (a Maildir reader renames
// files), so a later run that lists it must still find its entry.
void ForgetGoneMail(Toss& t) {
    const NamePool& names = t.run.buffers.InboxNames;
    if (t.run.settings.UseTime || names.count >= names.capacity) return;
    std::set<std::string> listed(t.keys.begin(), t.keys.end());
    char path[kInboxPathSize];
    for (const auto& [key, mail] : t.record) {
        if (listed.count(key) != 0) continue;
        if (!mail.name.empty() && InboxPath(t.run, mail.name.c_str(), path, sizeof path) &&
            platform::PathExists(path))
            continue;
        t.changes.forget.push_back(key);
    }
}

// The record at the end of the toss: what was served, the names of the
// mails that stay, the mails that are gone; and the run is finished when
// every session ended well (else the next run looks into its areas).
void FinishRecord(Toss& t) {
    if (!t.recording) return;
    for (std::size_t file = 0; file < t.keys.size(); ++file) {
        const std::string& key = t.keys[file];
        auto known = t.record.find(key);
        if (key.empty() || known == t.record.end()) continue;
        std::string_view name = PoolName(t.run.buffers.InboxNames, file);
        if (known->second.name != name) ChangedMail(t, file);
    }
    ForgetGoneMail(t);
    std::int64_t finish = t.all_closed ? t.run_id : 0;
    if (t.changes.empty() && finish == 0) return;
    if (!CommitServedChanges(t.state, t.changes, finish))
        Warn(t.run, "Tollpost: what the toss served could not be recorded; the next run looks for it in the areas\n");
    t.changes = ServedChanges();
}

}  // namespace

void ScanIn(RunState& run, UserDirectory& users) {
    Settings& s = run.settings;
    WorkBuffers& b = run.buffers;
    Toss t(run, users);

    EmptyPool(b.HandledNames);
    EmptyPool(b.InboxNames);

    std::int32_t now = platform::CurrentTime();
    std::tm local = platform::LocalTime(now);
    LogWrite(run, "%02d/%02d/%02d %02d:%02d:%02d Tollpost In: ", local.tm_mon + 1, local.tm_mday,
             local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);

    CollectInbox(run, true);
    // The stamp is written before any file is tossed, so a file that
    // arrives during the run is newer than it.
    s.LastLook = now;
    // A stamp that cannot be written leaves the old one: the next run looks
    // at this run's files again. The warning follows the log's head line.
    bool stamp_failed = s.UseTime && !WriteTimeStamp(s.StampPath.view(), s.LastLook);
    auto stamp_warning = [&] {
        if (!stamp_failed) return;
        Warn(run, "Tollpost: Can't write time stamp %s\n", s.StampPath.c_str());
        RaiseExitCode(run.ExitCode, kExitMailLeft);
    };

    std::size_t files = b.InboxNames.count;
    if (files == 0) {
        Say(run, 1, "Nothing in Inbox\n");
        LogLine(run, "%s", "Nothing in Inbox");
        stamp_warning();
        return;
    }

    t.started = now;
    t.state = run.State;
    t.session_ok.push_back(false);  // session 0: none
    if (t.state != nullptr) {
        t.recording = true;
        if (!LoadServedRecord(t.state, &t.record)) Halt(t);
        // The old thread pairs go with the first record written.
        t.changes.prune_threads_before = now - std::int64_t{s.ThreadDays} * kSecondsADay;
    }
    t.keys.assign(files, std::string());
    if (t.recording) TakeKeys(t);

    OpenMessageBase(s);
    LogWrite(run, "%d Files in Inbox\n", static_cast<int>(files));
    stamp_warning();
    if (t.recording && !t.halted) RecoverUnfinishedRuns(t);
    t.fates.assign(files, FileFate{});
    if (!t.halted) ExpectRecipients(t);
    for (std::size_t file = 0; file < files; ++file) TossFile(t, file);
    CloseOpenArea(t);
    WriteLogNotes(t);

    Say(run, 1, "%d Messages to %d Users\n", static_cast<int>(files), t.found);
    LogWrite(run, "-- Recv %d Messages to %d Users\n\n", static_cast<int>(files), t.found);
    CloseMessageBase();

    // Only now, with every area closed, are the fully served files known
    // to be safe in the message base; the record says so before they go.
    FinishRecord(t);
    for (std::size_t file = 0; file < files; ++file)
        if (t.fates[file].served && !t.fates[file].spoiled)
            AddName(b.HandledNames, PoolName(b.InboxNames, file));
    CleanInbox(run);
}

}  // namespace tollpost
