// The gateway's own state: one SQLite database, "Tollpost.Db" in the folder
// of Tollpost.Cfg and LASTLOOK.MMN (ConfigDir), that the gateway keeps
// between runs for what the mail itself cannot tell it: which recipients of
// an inbox file were served, how long a message has been refused, which
// Message-ID belongs to which MSGID.
//
// The database is written in WAL mode with full synchronisation, so a
// committed transaction is on disk when Commit returns, and a run killed at
// any point leaves the last committed state. The topic modules of this
// folder each create their own tables (EnsureTables) and speak SQL through
// the handle; nothing outside this folder sees SQL.
//
// How it fails: a database that cannot be opened or created is warned
// about and the run goes on without it (OpenGatewayState returns null and
// every topic's calls then answer "nothing known"); a file that is not a
// database of ours, or is damaged, is set aside as "Tollpost.Db.damaged"
// (with the time) for the sysop, warned about, and a fresh database takes
// its place. The check at open (SQLite's quick_check) covers every table
// but the thread map (thread_map.h), whose size grows with the threads
// kept: a damage there shows as failing statements of the map, which cost
// the threading and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/common/settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tollpost {

inline constexpr char kStateFileName[] = "Tollpost.Db";

struct GatewayState;

// Opens the state database of this run (creating it when missing); null
// when none can be had, after a warning. `path` empty: ConfigDir +
// kStateFileName.
GatewayState* OpenGatewayState(RunState& run, std::string_view path = {});

// Closes the database; null is allowed.
void CloseGatewayState(GatewayState* state);

// The open database, for the topic modules of this folder.
sqlite3* StateHandle(GatewayState* state);

// The run the database was opened for (its warnings go there).
RunState& StateRun(GatewayState* state);

// Runs the statements (a schema: CREATE TABLE IF NOT EXISTS ...) once per
// open database and `key`; false (after a warning, given once) when they
// fail.
bool EnsureTables(GatewayState* state, const char* key, const char* sql);

// Runs the statements without a word; false when one fails (a savepoint's
// SAVEPOINT, RELEASE and ROLLBACK TO).
bool RunQuietly(GatewayState* state, const char* sql);

// Warns with the database's last error: "Tollpost: state database: WHAT: ERROR\n".
void WarnState(GatewayState* state, const char* what);

// One prepared statement; finalised when it goes.
class StateStatement {
public:
    StateStatement(GatewayState* state, const char* sql);
    ~StateStatement();
    StateStatement(const StateStatement&) = delete;
    StateStatement& operator=(const StateStatement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    // Binds by position (1 first); false when the statement is not ok.
    StateStatement& Bind(int index, std::string_view text);
    StateStatement& Bind(int index, std::int64_t number);
    // One step: true while a row is there.
    bool Row();
    // Runs to the end; false (after a warning naming `what`) on an error.
    bool Run(const char* what);
    // After Row() said no more rows: true when they ended without an error,
    // else false after a warning naming `what`.
    bool Done(const char* what);
    std::int64_t Number(int column) const;
    std::string Text(int column) const;
    // Makes the statement ready to be bound and run again.
    void Reset();

private:
    GatewayState* state_;
    sqlite3_stmt* statement_ = nullptr;
    bool failed_ = false;
};

// A write transaction (BEGIN IMMEDIATE); rolled back when it goes
// uncommitted. A null state gives a transaction that does nothing.
class StateTransaction {
public:
    explicit StateTransaction(GatewayState* state);
    ~StateTransaction();
    StateTransaction(const StateTransaction&) = delete;
    StateTransaction& operator=(const StateTransaction&) = delete;

    bool ok() const { return open_; }
    // True when everything since the start is on disk.
    bool Commit();

private:
    GatewayState* state_;
    bool open_ = false;
};

}  // namespace tollpost
