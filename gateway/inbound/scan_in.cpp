// The inbound scan (tollpost -in): every mail waiting in the inbox becomes
// BBS messages for its recipients in the accepting area, or goes to the
// bad-mail area or back to its sender; its uuencoded attachment is decoded
// into FileA; the inbox files that were fully served are removed at the end.
//
// ScanIn owns, for its one pass, the message base (opened and closed here),
// the one area that is open and locked at a time, and the record of which
// inbox file has messages in that area. An inbox file leaves the inbox only
// when every recipient was served, every message written for it reached its
// area, each area that holds them was unlocked and closed without a failed
// flush, and its attachment (if decoded) was written whole into FileA;
// otherwise it stays for the next run (a duplicate then is possible, a lost
// mail is not). A message or an attachment that cannot be written is
// reported on standard error and in the log and the run goes on; a message
// that cannot be created, and every failure of the library or an area, ends
// the run through the message base's fatal path.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "gateway/common/address_list.h"
#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/time_stamp.h"
#include "gateway/inbound/attachment.h"
#include "gateway/inbound/inbound.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/inbox.h"
#include "gateway/inbound/mime_body.h"
#include "gateway/inbound/toss_body.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/msgbase/message_blocks.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/outbound/return_mail.h"
#include "gateway/users/user_lookup.h"
#include "platform/times.h"

namespace tollpost {

namespace {

constexpr char kOperation[] = "ScanIn";
// The from field keeps at most this many characters of the sender address.
constexpr std::size_t kSenderCut = 35;
// A subject with its part number is kept within this many characters, so
// that the number survives and the field keeps its zero.
constexpr std::size_t kPartSubjectMax = kSubjectWidth - 1;

// What became of one inbox file.
struct FileFate {
    bool served = false;   // every recipient was served
    bool spoiled = false;  // an area holding its messages failed to close
};

// The date written of a message: the Date: of the mail when it gives a
// whole date and time, else the time each part arrives.
struct MailDate {
    bool usable = false;
    std::tm when{};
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
    std::vector<std::size_t> in_area;  // inbox files with messages in the open area
    std::vector<FileFate> fates;       // one for each name of InboxNames
    std::vector<std::string> log_notes;  // areas that failed to close, not yet in the log
    std::int32_t found = 0;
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

void OpenArea(Toss& t, const char* path, std::uint16_t kind) {
    t.area = OpenAreaOrExit(path, kind);
    LockAreaOrExit(&t.area, kOperation);
    t.area_name = path;
}

// Unlocks and closes the open area. When what it held back could not be
// written, the inbox files with messages in it stay in the inbox.
void CloseOpenArea(Toss& t) {
    if (!t.area.is_open()) return;
    bool ok = UnlockArea(&t.area);
    ok = CloseArea(&t.area) && ok;
    if (!ok) {
        Complain("Can't Close Area \"%s\", its new mail stays in Inbox\n", t.area_name.c_str());
        // The log line of the recipient at hand may be half written: the
        // note follows once that line is complete.
        t.log_notes.push_back(t.area_name);
        for (std::size_t file : t.in_area) t.fates[file].spoiled = true;
        t.run.ExitCode = kExitFailure;
    }
    t.in_area.clear();
    t.area_name.clear();
}

void WriteLogNotes(Toss& t) {
    for (const std::string& area : t.log_notes)
        LogLine(t.run, " Can't Close Area %s, its new mail stays in Inbox", area.c_str());
    t.log_notes.clear();
}

void HoldFirstPart(Toss& t, const char* path) {
    if (t.first_part_held) return;
    ReadFirstPartAgain(t.run, &t.body, path);
    t.first_part_held = true;
}

void SetPartSubject(Toss& t, MessageHeader* h, int part) {
    std::string subject(t.header.subject.view());
    for (char& c : subject)
        if (c == '\n') c = ' ';
    if (part == 1 && t.body.firstOffset == 0) {
        SetSubject(h, subject);
        return;
    }
    char number[32];
    std::snprintf(number, sizeof number, " (Part %d)", part);
    std::size_t room = kPartSubjectMax - std::strlen(number);
    if (subject.size() > room) subject.resize(room);
    SetSubject(h, subject + number);
}

// Writes the series of parts for one recipient into the open area: the
// first part as the body reader built it, then each later part, read from
// `body_path` (the inbox file, or a MIME mail's decoded copy). False when a
// message could not be written whole (reported here, naming the inbox file
// `path` that stays).
bool WriteSeries(Toss& t, const char* path, const char* body_path, const std::string& to_name,
                 const MailDate& date, bool attachment) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    WorkBuffers& b = run.buffers;
    long long offset = t.body.firstOffset;
    int part = 1;
    for (;;) {
        std::uint32_t text_length = TextBlockLength(t.body.text);
        std::uint32_t control_length = ControlBlockLength(b);
        std::uint32_t total_length = text_length + control_length + 2;

        MessageHeader h;
        ClearHeader(&h);
        std::tm arrived = platform::LocalTime(platform::CurrentTime());
        h.attr = kAttrPrivate | kAttrSent | kAttrScanned;
        if (!s.NoLocalFlag) h.attr |= kAttrLocal;
        SetTo(&h, to_name);
        SetFrom(&h, t.header.sender.view().substr(0, kSenderCut));
        if (attachment) {
            h.attr |= kAttrFile;
            SetSubject(&h, t.body.attachment.view());
        } else {
            SetPartSubject(t, &h, part);
        }
        h.orig = s.OwnAddress;
        h.dest = s.OwnAddress;
        h.written = PackStamp(date.usable ? date.when : arrived);
        h.arrived = PackStamp(arrived);

        MessageHandle message = CreateMessage(&t.area);
        if (!message.is_open()) Fatal(kExitFailure, "Can't Open Message\n");
        bool ok = WriteNewMessage(&message, h, b.TextBuffer + t.body.text.start, text_length,
                                  total_length, b.ControlBuffer + b.ControlWrite2, control_length);
        ok = CloseMessage(&message) && ok;
        if (!ok) {
            Complain("Can't Write Message in Area \"%s\", %s stays in Inbox\n", t.area_name.c_str(),
                     path);
            LogLine(run, " Can't Write Message in %s", t.area_name.c_str());
            run.ExitCode = kExitFailure;
            return false;
        }
        if (offset == 0) return true;
        ++part;
        Say(run, 1, " Part %d\n", part);
        t.first_part_held = false;
        offset = ReadNextPart(run, &t.body, body_path, offset);
    }
}

// One recipient of the inbox file `path` at hand, whose body is read from
// `body_path`: looked up, then skipped, returned, or written into its area
// or BadA. True when the recipient was served; `delivered` is set when it
// was found and written to.
bool TossRecipient(Toss& t, std::size_t file, const char* path, const char* body_path,
                   std::int32_t n, const MailDate& date, bool attachment, bool* delivered) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    *delivered = false;

    // A local part first_last or first.last is looked up as "first last".
    char* name = AddressEntryText(&run.Addresses, n);
    if (name == nullptr) return false;
    for (char* p = name; *p; ++p)
        if (*p == '.') *p = ' ';

    Say(run, 2, "  Looking for user %s\n", name);
    std::optional<std::string> bbs_name = LookupBbsName(s, t.users, name);
    std::string to_name = bbs_name ? *bbs_name : std::string(name);
    if (to_name.size() > kToWidth) to_name.resize(kToWidth);

    LogWrite(run, " To: %s", name);
    if (attachment) LogWrite(run, " (Attached File %s)", t.body.attachment.c_str());

    const AreaSpec& selected = SelectedArea(run, t.header);
    if (!bbs_name) {
        Say(run, 1, "User \"%s\" not found\n", name);
        LogWrite(run, " User not found\n");
        if (s.BounceB) {
            Say(run, 1, "Bouncing to %s\n", t.header.returnPath.c_str());
            LogLine(run, " Bouncing to %s", t.header.returnPath.c_str());
            HoldFirstPart(t, body_path);
            // A recipient whose mail went back to its sender has been dealt
            // with: were it kept unserved, every later run would return the
            // same mail again. A return that could not be handed over keeps
            // the mail for the next run.
            return ReturnMail(run, name, t.header.returnPath.c_str(), t.body.text);
        }
        if (!s.TossB) return false;
        CloseOpenArea(t);
        OpenArea(t, s.BadA.path.c_str(), s.BadA.kind);
    } else {
        ++t.found;
        if (t.area.is_open() && t.area_name != selected.path.view()) {
            Say(run, 1, "Closing Area \"%s\"\n", t.area_name.c_str());
            CloseOpenArea(t);
        }
        if (!t.area.is_open()) {
            Say(run, 1, "Opening Area \"%s\"\n", selected.path.c_str());
            OpenArea(t, selected.path.c_str(), selected.kind);
        }
    }

    Say(run, 1, "User %s from %s in %s\n", to_name.c_str(), t.header.sender.c_str(),
        selected.path.c_str());
    LogWrite(run, " From: %s in %s\n", t.header.sender.c_str(), selected.path.c_str());

    HoldFirstPart(t, body_path);
    if (!WriteSeries(t, path, body_path, to_name, date, attachment)) return false;
    if (t.in_area.empty() || t.in_area.back() != file) t.in_area.push_back(file);
    *delivered = bbs_name.has_value();
    return true;
}

void TossFile(Toss& t, std::size_t file) {
    RunState& run = t.run;
    const Settings& s = run.settings;
    char path[kInboxPathSize];
    if (!InboxPath(run, PoolName(run.buffers.InboxNames, file), path, sizeof path)) return;

    Say(run, 2, "  Reading Header\n");
    if (ReadHeader(run, &t.header, path) != 0) return;
    if (run.Addresses.count == 0) {
        Complain("Couldn't find recipient in %s\n", path);
        LogLine(run, " Couldn't Find Recipient in %s", path);
        return;
    }
    MailDate date = ReadMailDate(t.header.dateText.c_str());

    Say(run, 2, "  Reading Body\n");
    // With Mime = yes a MIME mail is read from its decoded copy.
    MimeMail mime;
    const char* body_path = s.Mime ? DecodeMimeMail(run, &t.header, path, &mime) : path;
    bool attachment = ReadBody(run, &t.body, body_path, t.found) == 1;
    AddMimeControl(run, mime);
    t.first_part_held = true;
    if (attachment) Say(run, 1, "Attached file %s\n", t.body.attachment.c_str());

    std::int32_t unserved = run.Addresses.count;
    int delivered = 0;
    for (std::int32_t n = 0; n < run.Addresses.count; ++n) {
        bool to_user = false;
        if (TossRecipient(t, file, path, body_path, n, date, attachment, &to_user)) --unserved;
        if (to_user) ++delivered;
    }
    WriteLogNotes(t);

    // An attachment that could not be written whole keeps the mail in the
    // inbox: the next run decodes it again (and tosses its messages again).
    bool attachment_kept = FinishMimeMail(run, &mime, delivered);
    if (!attachment_kept) run.ExitCode = kExitFailure;
    if (attachment && !s.IgnoreF && delivered > 0) {
        Say(run, 1, "Extracting Attached File: %s\n", t.body.attachment.c_str());
        if (ExtractAttachment(run, body_path, &t.body.attachment) == 0) {
            attachment_kept = false;
            Complain("%s stays in Inbox for its attachment\n", path);
            LogLine(run, " %s stays in Inbox for its attachment", path);
            run.ExitCode = kExitFailure;
        }
    }
    if (unserved == 0 && attachment_kept) t.fates[file].served = true;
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
             local.tm_year, local.tm_hour, local.tm_min, local.tm_sec);

    CollectInbox(run, true);
    // The stamp is written before any file is tossed, so a file that
    // arrives during the run is newer than it.
    s.LastLook = now;
    if (s.UseTime) WriteTimeStamp(s.StampPath.view(), s.LastLook);  // a failure leaves the old stamp

    std::size_t files = b.InboxNames.count;
    if (files == 0) {
        Say(run, 1, "Nothing in Inbox\n");
        LogLine(run, "%s", "Nothing in Inbox");
        return;
    }

    OpenMessageBase(s);
    LogWrite(run, "%d Files in Inbox\n", static_cast<int>(files));
    t.fates.assign(files, FileFate{});
    for (std::size_t file = 0; file < files; ++file) TossFile(t, file);
    CloseOpenArea(t);
    WriteLogNotes(t);

    Say(run, 1, "%d Messages to %d Users\n", static_cast<int>(files), t.found);
    LogWrite(run, "-- Recv %d Messages to %d Users\n\n", static_cast<int>(files), t.found);
    CloseMessageBase();

    // Only now, with every area closed, are the fully served files known
    // to be safe in the message base.
    for (std::size_t file = 0; file < files; ++file)
        if (t.fates[file].served && !t.fates[file].spoiled)
            AddName(b.HandledNames, PoolName(b.InboxNames, file));
    CleanInbox(run);
}

}  // namespace tollpost
