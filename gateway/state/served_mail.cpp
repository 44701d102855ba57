// The record of served inbox mail (see served_mail.h): four tables of the
// state database, made on first use.
//
//   served_mail        one row per mail: key, file name, attachment state
//   served_recipients  one row per recipient dealt with
//   toss_runs          the toss that is writing, until it has recorded what
//                      it served
//   toss_run_areas     the areas that toss writes into, with their marks
//
// Every write is one transaction; a failed one leaves the record as it was.
#include "gateway/state/served_mail.h"

#include "gateway/state/state_db.h"

namespace tollpost {

namespace {

constexpr char kSchemaKey[] = "served_mail";
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS served_mail ("
    " mail TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " attachment INTEGER NOT NULL DEFAULT 0"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS served_recipients ("
    " mail TEXT NOT NULL,"
    " kind INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " parts INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (mail, kind, name)"
    ") WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS toss_runs ("
    " run INTEGER PRIMARY KEY,"
    " started INTEGER NOT NULL,"
    " address TEXT NOT NULL"
    ");"
    "CREATE TABLE IF NOT EXISTS toss_run_areas ("
    " run INTEGER NOT NULL,"
    " path TEXT NOT NULL,"
    " kind INTEGER NOT NULL,"
    " mark INTEGER NOT NULL,"
    " PRIMARY KEY (run, path)"
    ") WITHOUT ROWID;";

bool Ready(GatewayState* state) { return state != nullptr && EnsureTables(state, kSchemaKey, kSchema); }

bool InsertArea(GatewayState* state, std::int64_t run, const TossRunArea& area) {
    StateStatement insert(state,
                          "INSERT OR IGNORE INTO toss_run_areas (run, path, kind, mark) VALUES (?, ?, ?, ?)");
    insert.Bind(1, run).Bind(2, area.path).Bind(3, static_cast<std::int64_t>(area.kind))
        .Bind(4, static_cast<std::int64_t>(area.mark));
    return insert.Run("a toss run's area is not recorded");
}

}  // namespace

bool LoadServedRecord(GatewayState* state, ServedRecord* record) {
    record->clear();
    if (!Ready(state)) return false;
    StateStatement mails(state, "SELECT mail, name, attachment FROM served_mail");
    if (!mails.ok()) return false;
    while (mails.Row()) {
        ServedMail& mail = (*record)[mails.Text(0)];
        mail.name = mails.Text(1);
        mail.attachment = static_cast<AttachmentState>(mails.Number(2));
    }
    if (!mails.Done("the record of served mail does not read")) return false;
    StateStatement recipients(state, "SELECT mail, kind, name, parts FROM served_recipients");
    if (!recipients.ok()) return false;
    while (recipients.Row()) {
        ServedRecipient r;
        r.kind = static_cast<ServedKind>(recipients.Number(1));
        r.name = recipients.Text(2);
        r.parts = static_cast<std::uint32_t>(recipients.Number(3));
        (*record)[recipients.Text(0)].recipients.push_back(std::move(r));
    }
    return recipients.Done("the record of served mail does not read");
}

bool CommitServedChanges(GatewayState* state, const ServedChanges& changes, std::int64_t finish_run) {
    if (!Ready(state)) return false;
    StateTransaction transaction(state);
    if (!transaction.ok()) return false;
    bool ok = true;
    {
        StateStatement forget_mail(state, "DELETE FROM served_mail WHERE mail = ?");
        StateStatement forget_recipients(state, "DELETE FROM served_recipients WHERE mail = ?");
        for (const std::string& key : changes.forget) {
            forget_mail.Reset();
            forget_recipients.Reset();
            forget_mail.Bind(1, key);
            forget_recipients.Bind(1, key);
            ok = ok && forget_mail.Run("a mail is not forgotten") &&
                 forget_recipients.Run("a mail is not forgotten");
        }
    }
    {
        StateStatement put(state,
                           "INSERT INTO served_mail (mail, name, attachment) VALUES (?, ?, ?) "
                           "ON CONFLICT (mail) DO UPDATE SET name = excluded.name, "
                           "attachment = max(attachment, excluded.attachment)");
        for (const auto& [key, mail] : changes.mails) {
            put.Reset();
            put.Bind(1, key).Bind(2, mail.name).Bind(3, static_cast<std::int64_t>(mail.attachment));
            ok = ok && put.Run("a served mail is not recorded");
        }
    }
    {
        // A mail's recipients need the mail's row, which keeps its name.
        StateStatement mail_row(state, "INSERT OR IGNORE INTO served_mail (mail, name) VALUES (?, '')");
        // A whole series (parts 0) stays whole; of two part counts the larger holds.
        StateStatement put(state,
                           "INSERT INTO served_recipients (mail, kind, name, parts) VALUES (?, ?, ?, ?) "
                           "ON CONFLICT (mail, kind, name) DO UPDATE SET parts = CASE "
                           "WHEN parts = 0 OR excluded.parts = 0 THEN 0 "
                           "ELSE max(parts, excluded.parts) END");
        for (const auto& [key, recipient] : changes.recipients) {
            mail_row.Reset();
            mail_row.Bind(1, key);
            put.Reset();
            put.Bind(1, key).Bind(2, static_cast<std::int64_t>(recipient.kind)).Bind(3, recipient.name)
                .Bind(4, static_cast<std::int64_t>(recipient.parts));
            ok = ok && mail_row.Run("a served mail is not recorded") &&
                 put.Run("a served recipient is not recorded");
        }
    }
    // The threads of the messages served: in the same transaction, so that
    // a mail recorded as served has its pairs (a map that cannot be written
    // costs the threading only, never the record: see WriteThreadPairs).
    if (ok) WriteThreadPairs(state, changes.threads, changes.prune_threads_before);
    if (finish_run != 0) {
        StateStatement areas(state, "DELETE FROM toss_run_areas WHERE run = ?");
        StateStatement run(state, "DELETE FROM toss_runs WHERE run = ?");
        areas.Bind(1, finish_run);
        run.Bind(1, finish_run);
        ok = ok && areas.Run("a toss run is not closed") && run.Run("a toss run is not closed");
    }
    return ok && transaction.Commit();
}

std::int64_t BeginTossRun(GatewayState* state, std::int64_t started, const std::string& address,
                          const TossRunArea& area) {
    if (!Ready(state)) return 0;
    StateTransaction transaction(state);
    if (!transaction.ok()) return 0;
    StateStatement insert(state, "INSERT INTO toss_runs (started, address) VALUES (?, ?)");
    insert.Bind(1, started).Bind(2, address);
    if (!insert.Run("a toss run is not recorded")) return 0;
    std::int64_t run = 0;
    {
        StateStatement last(state, "SELECT last_insert_rowid()");
        if (last.Row()) run = last.Number(0);
    }
    if (run == 0 || !InsertArea(state, run, area)) return 0;
    return transaction.Commit() ? run : 0;
}

bool AddTossRunArea(GatewayState* state, std::int64_t run, const TossRunArea& area) {
    if (!Ready(state) || run == 0) return false;
    StateTransaction transaction(state);
    if (!transaction.ok()) return false;
    return InsertArea(state, run, area) && transaction.Commit();
}

bool UnfinishedTossRuns(GatewayState* state, std::vector<TossRun>* runs) {
    runs->clear();
    if (!Ready(state)) return false;
    StateStatement select(state, "SELECT run, started, address FROM toss_runs ORDER BY run");
    if (!select.ok()) return false;
    while (select.Row()) {
        TossRun r;
        r.run = select.Number(0);
        r.started = select.Number(1);
        r.address = select.Text(2);
        runs->push_back(std::move(r));
    }
    if (!select.Done("the toss runs do not read")) return false;
    StateStatement areas(state, "SELECT path, kind, mark FROM toss_run_areas WHERE run = ? ORDER BY path");
    for (TossRun& r : *runs) {
        areas.Reset();
        areas.Bind(1, r.run);
        while (areas.Row()) {
            TossRunArea a;
            a.path = areas.Text(0);
            a.kind = static_cast<std::uint16_t>(areas.Number(1));
            a.mark = static_cast<std::uint32_t>(areas.Number(2));
            r.areas.push_back(std::move(a));
        }
        if (!areas.Done("the toss runs do not read")) return false;
    }
    return true;
}

}  // namespace tollpost
