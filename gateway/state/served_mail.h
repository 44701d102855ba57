// The record of served inbox mail: which recipients of a mail that waits
// in the inbox were served already, so that no later run serves them
// again, and what a toss that was killed may have written.
//
// A mail is known by its key, the digest of its bytes (gateway/inbound
// mail_key.h), never by its file name or time, so the same mail under
// another name (a Maildir reader renames files) or with another time is
// still the same mail. For each mail the record keeps the file's name as
// last seen, whether its attachment still has to be saved, and one entry
// per recipient that was dealt with: messages written (to a user, or into
// the bad-mail area), a mail returned to its sender, or a mail kept that
// may not be returned. An entry of messages names the to-name of the
// messages, so two addresses of one user are one recipient.
//
// A toss that is about to write into an area first records, in one short
// transaction, the run (its start and the own address of its MSGIDs) and
// the area with its highest message number then (BeginTossRun,
// AddTossRunArea). When the toss has finished and recorded what it served,
// the run's entries go (FinishTossRun, in the same transaction). A run
// found unfinished was killed, or could not record what it served: the
// next toss looks into the run's areas for the messages it wrote
// (gateway/inbound) and records them as served before it writes anything.
//
// How it fails: every call with a null state does nothing and answers
// "nothing known" (false for the writes); a statement or transaction that
// fails is warned about by the state database (state_db.h) and returns
// false, and what it was to write is not written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "gateway/state/state_db.h"
#include "gateway/state/thread_map.h"

namespace tollpost {

// What was done for one recipient.
enum class ServedKind : int {
    Messages = 1,  // its messages were written (to a user, or into BadA)
    Returned = 2,  // the mail went back to its sender
    Kept = 3,      // the mail may not be returned: it stays, not tried again
};

// The mail's attachment (a uuencoded block or MIME parts).
enum class AttachmentState : int {
    NotDue = 0,  // no user was served yet (or the mail has none)
    Due = 1,     // a user was served, the attachment is not saved yet
    Saved = 2,   // saved in FileA (or the mail has none)
};

struct ServedRecipient {
    ServedKind kind = ServedKind::Messages;
    std::string name;        // Messages: the to-name, lower case; else the recipient name
    std::uint32_t parts = 0;  // Messages: 0 when the series is whole, else the parts written
};

struct ServedMail {
    std::string name;  // the inbox file's name when last seen
    AttachmentState attachment = AttachmentState::NotDue;
    std::vector<ServedRecipient> recipients;
};

// Every mail of the record, by key.
using ServedRecord = std::map<std::string, ServedMail>;

// Reads the whole record (it holds only the mails that stay in the inbox
// and those that left since the last run). False when it cannot be read.
bool LoadServedRecord(GatewayState* state, ServedRecord* record);

// One change of the record, in memory until CommitServedChanges.
struct ServedChanges {
    // Mails whose entry is made or updated: name, attachment state.
    std::map<std::string, ServedMail> mails;
    // Recipients added to a mail's entry (a whole series wins over parts).
    std::vector<std::pair<std::string, ServedRecipient>> recipients;
    // Mails whose entries go.
    std::vector<std::string> forget;
    // The thread pairs of the messages written (thread_map.h), and the time
    // before which the old pairs go (0: none go).
    std::vector<ThreadPair> threads;
    std::int64_t prune_threads_before = 0;
    bool empty() const {
        return mails.empty() && recipients.empty() && forget.empty() && threads.empty() && prune_threads_before <= 0;
    }
};

// Writes the changes in one transaction; with finish_run (not 0) the run's
// entries go in the same transaction. True when it is on disk.
bool CommitServedChanges(GatewayState* state, const ServedChanges& changes,
                         std::int64_t finish_run = 0);

// ---- Toss runs ----

struct TossRunArea {
    std::string path;
    std::uint16_t kind = 0;
    std::uint32_t mark = 0;  // the area's highest message number before the run wrote
};

struct TossRun {
    std::int64_t run = 0;
    std::int64_t started = 0;  // seconds since 1970
    std::string address;       // MyA as the run wrote it into its MSGIDs
    std::vector<TossRunArea> areas;
};

// Records a toss that is about to write into its first area; 0 when that
// could not be recorded (nothing may then be written).
std::int64_t BeginTossRun(GatewayState* state, std::int64_t started, const std::string& address,
                          const TossRunArea& area);
// Records one more area of the run before the run writes into it.
bool AddTossRunArea(GatewayState* state, std::int64_t run, const TossRunArea& area);
// The runs that did not finish, oldest first.
bool UnfinishedTossRuns(GatewayState* state, std::vector<TossRun>* runs);

}  // namespace tollpost
