// The refused outbound mail in the state database (see delivery_retries.h).
#include "gateway/state/delivery_retries.h"

#include <map>
#include <utility>

namespace tollpost {

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS delivery_retries ("
    " area TEXT NOT NULL, message TEXT NOT NULL, fingerprint INTEGER NOT NULL,"
    " number INTEGER NOT NULL, refusals INTEGER NOT NULL, since INTEGER NOT NULL,"
    " last INTEGER NOT NULL, code INTEGER NOT NULL, reason TEXT NOT NULL,"
    " from_name TEXT NOT NULL, to_name TEXT NOT NULL, subject TEXT NOT NULL,"
    " noticed INTEGER NOT NULL DEFAULT 0,"
    " PRIMARY KEY (area, message)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS delivery_served ("
    " area TEXT NOT NULL, message TEXT NOT NULL, recipient TEXT NOT NULL,"
    " PRIMARY KEY (area, message, recipient)) WITHOUT ROWID;";

bool Ready(GatewayState* state) {
    return state != nullptr && EnsureTables(state, "delivery_retries", kSchema);
}

bool DeleteRecord(GatewayState* state, std::string_view area, std::string_view message) {
    StateStatement retries(state, "DELETE FROM delivery_retries WHERE area = ? AND message = ?");
    StateStatement served(state, "DELETE FROM delivery_served WHERE area = ? AND message = ?");
    return retries.Bind(1, area).Bind(2, message).Run("a refused message is not cleared") &&
           served.Bind(1, area).Bind(2, message).Run("a refused message is not cleared");
}

}  // namespace

std::vector<DeliveryRetry> LoadDeliveryRetries(GatewayState* state) {
    std::vector<DeliveryRetry> retries;
    if (!Ready(state)) return retries;
    StateStatement select(state,
                          "SELECT area, message, fingerprint, number, refusals, since, last, code,"
                          " reason, from_name, to_name, subject, noticed FROM delivery_retries"
                          " ORDER BY area, message");
    std::map<std::pair<std::string, std::string>, std::size_t> where;
    while (select.Row()) {
        DeliveryRetry r;
        r.area = select.Text(0);
        r.message = select.Text(1);
        r.fingerprint = select.Number(2);
        r.number = select.Number(3);
        r.refusals = static_cast<int>(select.Number(4));
        r.since = select.Number(5);
        r.last = select.Number(6);
        r.code = static_cast<int>(select.Number(7));
        r.reason = select.Text(8);
        r.from = select.Text(9);
        r.to = select.Text(10);
        r.subject = select.Text(11);
        r.noticed = select.Number(12) != 0;
        where[{r.area, r.message}] = retries.size();
        retries.push_back(std::move(r));
    }
    StateStatement served(state, "SELECT area, message, recipient FROM delivery_served"
                                 " ORDER BY area, message, recipient");
    while (served.Row()) {
        auto at = where.find({served.Text(0), served.Text(1)});
        if (at != where.end()) retries[at->second].served.push_back(served.Text(2));
    }
    return retries;
}

bool SaveDeliveryRetry(GatewayState* state, const DeliveryRetry& r) {
    if (!Ready(state)) return false;
    StateTransaction work(state);
    if (!work.ok() || !DeleteRecord(state, r.area, r.message)) return false;
    StateStatement insert(state,
                          "INSERT INTO delivery_retries (area, message, fingerprint, number, refusals,"
                          " since, last, code, reason, from_name, to_name, subject, noticed)"
                          " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.Bind(1, r.area).Bind(2, r.message).Bind(3, r.fingerprint).Bind(4, r.number);
    insert.Bind(5, std::int64_t{r.refusals}).Bind(6, r.since).Bind(7, r.last);
    insert.Bind(8, std::int64_t{r.code}).Bind(9, r.reason).Bind(10, r.from).Bind(11, r.to);
    insert.Bind(12, r.subject).Bind(13, std::int64_t{r.noticed ? 1 : 0});
    if (!insert.Run("a refused message is not kept")) return false;
    StateStatement served(state,
                          "INSERT OR IGNORE INTO delivery_served (area, message, recipient) VALUES (?, ?, ?)");
    for (const std::string& recipient : r.served) {
        served.Reset();
        if (!served.Bind(1, r.area).Bind(2, r.message).Bind(3, recipient).Run("a refused message is not kept"))
            return false;
    }
    return work.Commit();
}

bool MarkDeliveryRetryNoticed(GatewayState* state, std::string_view area, std::string_view message) {
    if (!Ready(state)) return false;
    StateTransaction work(state);
    StateStatement update(state,
                          "UPDATE delivery_retries SET noticed = 1 WHERE area = ? AND message = ?");
    if (!work.ok() || !update.Bind(1, area).Bind(2, message).Run("a notice is not kept")) return false;
    return work.Commit();
}

bool ClearDeliveryRetry(GatewayState* state, std::string_view area, std::string_view message) {
    if (!Ready(state)) return false;
    StateTransaction work(state);
    if (!work.ok() || !DeleteRecord(state, area, message)) return false;
    return work.Commit();
}

}  // namespace tollpost
