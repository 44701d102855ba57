// The gateway's state database (see state_db.h).
#include "gateway/state/state_db.h"

#include <sqlite3.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "gateway/common/console.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

struct GatewayState {
    RunState* run = nullptr;
    sqlite3* db = nullptr;
    std::string path;
    std::set<std::string> ensured;  // the schema keys run on this open database
    std::set<std::string> refused;  // the schema keys that failed (warned about once)
};

namespace {

// How long a statement waits for another run's write to end before it fails.
constexpr int kBusyMilliseconds = 10000;
// The application id in the database header: "TPDB". A file that holds
// another application's database is never taken for ours.
constexpr std::int64_t kApplicationId = 0x54504442;
// The table the check at open passes over (gateway/state/thread_map.cpp).
constexpr char kUncheckedTable[] = "thread_map";

void WarnOpen(RunState& run, const std::string& path, const char* error) {
    Warn(run, "Tollpost: state database \"%s\": %s\n", path.c_str(), error);
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

std::int64_t PragmaNumber(sqlite3* db, const char* sql, bool* ok) {
    sqlite3_stmt* statement = nullptr;
    std::int64_t value = 0;
    *ok = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK;
    if (*ok) {
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
        else if (rc != SQLITE_DONE) *ok = false;
    }
    sqlite3_finalize(statement);
    return value;
}

// Opens the file and checks that it is a sound database of ours (or a new,
// empty one, which becomes ours). 0: ready; 1: not ours or damaged; 2: it
// cannot be opened at all.
int TryOpen(const std::string& path, sqlite3** out, std::string* error) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return 2;
    }
    sqlite3_busy_timeout(db, kBusyMilliseconds);
    sqlite3_extended_result_codes(db, 1);
    bool ok = true;
    std::int64_t id = PragmaNumber(db, "PRAGMA application_id", &ok);
    if (ok && id != kApplicationId) {
        std::int64_t objects = PragmaNumber(db, "SELECT count(*) FROM sqlite_master", &ok);
        if (ok && objects != 0) {
            *error = "not a state database of tollpost";
            sqlite3_close(db);
            return 1;
        }
        if (ok) ok = Exec(db, "PRAGMA application_id = 1414546498");  // kApplicationId
    }
    if (ok) ok = Exec(db, "PRAGMA journal_mode = WAL") && Exec(db, "PRAGMA synchronous = FULL");
    if (ok) {
        // Every table is checked but the thread map, which grows with the
        // threads kept (checking it would cost each run time in its size);
        // a damaged thread map costs the threading, never a mail.
        std::vector<std::string> checks;
        sqlite3_stmt* statement = nullptr;
        ok = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> ?1",
                                -1, &statement, nullptr) == SQLITE_OK &&
             sqlite3_bind_text(statement, 1, kUncheckedTable, -1, SQLITE_STATIC) == SQLITE_OK;
        int rc = SQLITE_DONE;
        while (ok && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const unsigned char* name = sqlite3_column_text(statement, 0);
            char* pragma = sqlite3_mprintf("PRAGMA quick_check(%Q)", name != nullptr ? reinterpret_cast<const char*>(name) : "");
            if (pragma != nullptr) checks.emplace_back(pragma);
            sqlite3_free(pragma);
        }
        ok = ok && rc == SQLITE_DONE;
        sqlite3_finalize(statement);
        // The schema itself, always (a database of no table of ours has only it).
        if (ok) checks.emplace_back("PRAGMA quick_check('sqlite_master')");
        std::string check;
        for (std::size_t i = 0; ok && i < checks.size(); ++i) {
            statement = nullptr;
            ok = sqlite3_prepare_v2(db, checks[i].c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                 sqlite3_step(statement) == SQLITE_ROW;
            if (ok) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                check = text != nullptr ? reinterpret_cast<const char*>(text) : "";
                ok = check == "ok";
            }
            sqlite3_finalize(statement);
        }
        if (!ok) *error = check.empty() ? sqlite3_errmsg(db) : "damaged (" + check + ")";
    } else {
        *error = sqlite3_errmsg(db);
    }
    if (!ok) {
        int code = sqlite3_extended_errcode(db);
        sqlite3_close(db);
        // A file that is no database, or a damaged one, is set aside; any
        // other failure (a folder that cannot be written) is not the file's.
        int primary = code & 0xff;
        return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || primary == SQLITE_OK ||
                       primary == SQLITE_ROW || primary == SQLITE_DONE
                   ? 1
                   : 2;
    }
    *out = db;
    return 0;
}

// Moves the damaged file (and its journal files) aside, so that the sysop
// may look at it and a fresh database takes its place.
bool SetAside(const std::string& path, std::string* aside) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, ".damaged.%lld", static_cast<long long>(std::time(nullptr)));
    *aside = path + stamp;
    if (!platform::RenameFile(path, *aside)) return false;
    for (const char* tail : {"-wal", "-shm", "-journal"}) {
        std::string side = path + tail;
        if (platform::PathExists(side)) platform::RenameFile(side, *aside + tail);
    }
    return true;
}

}  // namespace

GatewayState* OpenGatewayState(RunState& run, std::string_view path_text) {
    std::string path = path_text.empty()
                           ? platform::HostPath(std::string(run.settings.ConfigDir.view()) + kStateFileName)
                           : platform::HostPath(path_text);
    sqlite3* db = nullptr;
    std::string error;
    int rc = TryOpen(path, &db, &error);
    if (rc == 1) {
        std::string aside;
        if (!SetAside(path, &aside)) {
            WarnOpen(run, path, (error + "; it cannot be set aside, so the run goes on without it").c_str());
            return nullptr;
        }
        WarnOpen(run, path, (error + "; set aside as \"" + aside + "\", a new one takes its place").c_str());
        rc = TryOpen(path, &db, &error);
    }
    if (rc != 0) {
        WarnOpen(run, path, (error + "; the run goes on without it").c_str());
        return nullptr;
    }
    auto* state = new GatewayState;
    state->run = &run;
    state->db = db;
    state->path = path;
    return state;
}

void CloseGatewayState(GatewayState* state) {
    if (state == nullptr) return;
    sqlite3_close_v2(state->db);
    delete state;
}

sqlite3* StateHandle(GatewayState* state) { return state != nullptr ? state->db : nullptr; }

RunState& StateRun(GatewayState* state) { return *state->run; }

void WarnState(GatewayState* state, const char* what) {
    if (state == nullptr) return;
    Warn(*state->run, "Tollpost: state database: %s: %s\n", what, sqlite3_errmsg(state->db));
}

bool RunQuietly(GatewayState* state, const char* sql) { return state != nullptr && Exec(state->db, sql); }

bool EnsureTables(GatewayState* state, const char* key, const char* sql) {
    if (state == nullptr) return false;
    if (state->ensured.count(key) != 0) return true;
    if (state->refused.count(key) != 0) return false;
    if (!Exec(state->db, sql)) {
        WarnState(state, key);
        state->refused.insert(key);
        return false;
    }
    state->ensured.insert(key);
    return true;
}

StateStatement::StateStatement(GatewayState* state, const char* sql) : state_(state) {
    if (state_ == nullptr) return;
    if (sqlite3_prepare_v2(state_->db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        WarnState(state_, "a statement does not prepare");
        statement_ = nullptr;
    }
}

StateStatement::~StateStatement() { sqlite3_finalize(statement_); }

StateStatement& StateStatement::Bind(int index, std::string_view text) {
    if (statement_ != nullptr &&
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
            SQLITE_OK)
        failed_ = true;
    return *this;
}

StateStatement& StateStatement::Bind(int index, std::int64_t number) {
    if (statement_ != nullptr && sqlite3_bind_int64(statement_, index, number) != SQLITE_OK) failed_ = true;
    return *this;
}

bool StateStatement::Row() {
    if (statement_ == nullptr || failed_) return false;
    int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
}

bool StateStatement::Run(const char* what) {
    if (statement_ == nullptr) return false;
    while (Row()) {
    }
    if (failed_) WarnState(state_, what);
    return !failed_;
}

bool StateStatement::Done(const char* what) {
    if (statement_ == nullptr) return false;
    if (failed_) WarnState(state_, what);
    return !failed_;
}

std::int64_t StateStatement::Number(int column) const {
    return statement_ != nullptr ? sqlite3_column_int64(statement_, column) : 0;
}

std::string StateStatement::Text(int column) const {
    if (statement_ == nullptr) return {};
    const unsigned char* text = sqlite3_column_text(statement_, column);
    int n = sqlite3_column_bytes(statement_, column);
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n))
                           : std::string();
}

void StateStatement::Reset() {
    if (statement_ == nullptr) return;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    failed_ = false;
}

StateTransaction::StateTransaction(GatewayState* state) : state_(state) {
    if (state_ == nullptr) return;
    open_ = Exec(state_->db, "BEGIN IMMEDIATE");
    if (!open_) WarnState(state_, "a transaction does not begin");
}

StateTransaction::~StateTransaction() {
    if (open_) Exec(state_->db, "ROLLBACK");
}

bool StateTransaction::Commit() {
    if (!open_) return false;
    open_ = false;
    if (Exec(state_->db, "COMMIT")) return true;
    WarnState(state_, "a transaction does not commit");
    Exec(state_->db, "ROLLBACK");
    return false;
}

}  // namespace tollpost
