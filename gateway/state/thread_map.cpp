// The thread map (see thread_map.h): one table of the state database.
//
//   thread_map  one row per MSGID and area: the Message-ID, where the
//               message stands, the sender's whole address, when it was made
//
// An index on message_id finds the toss's pairs, the primary key the
// outbound scan's; an index on made lets the old pairs go cheaply.
#include "gateway/state/thread_map.h"

#include "gateway/common/console.h"

namespace tollpost {

namespace {

constexpr char kSchemaKey[] = "thread_map";
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS thread_map ("
    " msgid TEXT NOT NULL,"
    " area TEXT NOT NULL,"
    " message_id TEXT NOT NULL,"
    " origin INTEGER NOT NULL,"
    " number INTEGER NOT NULL DEFAULT 0,"
    " address TEXT NOT NULL DEFAULT '',"
    " made INTEGER NOT NULL,"
    " PRIMARY KEY (msgid, area)"
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS thread_map_message_id ON thread_map (message_id);"
    "CREATE INDEX IF NOT EXISTS thread_map_made ON thread_map (made);";

std::vector<ThreadPair> Select(GatewayState* state, const char* sql, std::string_view key) {
    std::vector<ThreadPair> pairs;
    if (key.empty() || !EnsureThreadMap(state)) return pairs;
    StateStatement select(state, sql);
    select.Bind(1, key);
    while (select.Row()) {
        ThreadPair p;
        p.msgid = select.Text(0);
        p.area = select.Text(1);
        p.message_id = select.Text(2);
        p.origin = static_cast<ThreadOrigin>(select.Number(3));
        p.number = static_cast<std::uint32_t>(select.Number(4));
        p.address = select.Text(5);
        p.made = select.Number(6);
        pairs.push_back(std::move(p));
    }
    if (!select.Done("the thread map does not read")) pairs.clear();
    return pairs;
}

}  // namespace

bool EnsureThreadMap(GatewayState* state) { return state != nullptr && EnsureTables(state, kSchemaKey, kSchema); }

bool WriteThreadPairs(GatewayState* state, const std::vector<ThreadPair>& pairs, std::int64_t prune_before) {
    if (pairs.empty() && prune_before <= 0) return true;
    // Within a savepoint: pairs that cannot be written leave the rest of
    // the caller's transaction (the record of served mail) as it is.
    if (state == nullptr || !RunQuietly(state, "SAVEPOINT thread_pairs")) return false;
    bool ok = EnsureThreadMap(state);
    if (ok && prune_before > 0) {
        StateStatement prune(state, "DELETE FROM thread_map WHERE made < ?");
        prune.Bind(1, prune_before);
        ok = prune.Run("old thread pairs are not removed");
    }
    // A message written again (another recipient of the same mail in the
    // same area, a message sent once more) keeps its first number.
    StateStatement put(ok ? state : nullptr,
                       "INSERT INTO thread_map (msgid, area, message_id, origin, number, address, made) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (msgid, area) DO UPDATE SET "
                       "message_id = excluded.message_id, origin = excluded.origin, "
                       "address = excluded.address, made = excluded.made");
    for (const ThreadPair& p : pairs) {
        if (!ok) break;
        if (p.msgid.empty() || p.message_id.empty()) continue;
        put.Reset();
        put.Bind(1, p.msgid).Bind(2, p.area).Bind(3, p.message_id).Bind(4, static_cast<std::int64_t>(p.origin))
            .Bind(5, static_cast<std::int64_t>(p.number)).Bind(6, p.address).Bind(7, p.made);
        ok = put.Run("a thread pair is not recorded");
    }
    if (!ok) {
        RunQuietly(state, "ROLLBACK TO thread_pairs");
        Warn(StateRun(state), "Tollpost: the thread map is not written; replies to this run's messages are not threaded\n");
    }
    RunQuietly(state, "RELEASE thread_pairs");
    return ok;
}

bool RecordThreads(GatewayState* state, const std::vector<ThreadPair>& pairs, std::int64_t prune_before) {
    if (state == nullptr || (pairs.empty() && prune_before <= 0)) return true;
    StateTransaction transaction(state);
    if (!transaction.ok()) return false;
    return WriteThreadPairs(state, pairs, prune_before) && transaction.Commit();
}

std::vector<ThreadPair> ThreadsOfMessageId(GatewayState* state, std::string_view message_id) {
    return Select(state,
                  "SELECT msgid, area, message_id, origin, number, address, made FROM thread_map "
                  "WHERE message_id = ? ORDER BY made, msgid, area",
                  message_id);
}

std::vector<ThreadPair> ThreadsOfMsgid(GatewayState* state, std::string_view msgid) {
    return Select(state,
                  "SELECT msgid, area, message_id, origin, number, address, made FROM thread_map "
                  "WHERE msgid = ? ORDER BY made, area",
                  msgid);
}

std::int64_t ThreadPairCount(GatewayState* state) {
    if (!EnsureThreadMap(state)) return 0;
    StateStatement count(state, "SELECT count(*) FROM thread_map");
    return count.Row() ? count.Number(0) : 0;
}

}  // namespace tollpost
