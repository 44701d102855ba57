// Outbound mail that sendmail refused: per message of an outbound area, how
// often and since when its copies were refused, why the last time, and to
// which of its recipients a copy went out all the same, so that a retry
// sends only the copies still owed. The outbound scan reads the records at
// its start, writes one when a message's copies were refused and it waits
// for the next run, and clears it once the message is sent or its writer
// was told that it could not be (then `noticed` is set first, so that a
// run that ends before the message is marked sent writes no second notice).
//
// Only refused mail has a record: a message whose copies all went out costs
// no write. A message is known by its area's path as configured and a key
// of the scan's making (its unique id, or its number), with a fingerprint
// of its header that tells a message from another that later took the same
// number.
//
// How it fails: without a state database (null) nothing is known and
// nothing kept (the scan then retries refused mail for ever, as it always
// did); a statement or transaction that fails is warned about (state_db.h)
// and answers false or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/state/state_db.h"

namespace tollpost {

struct DeliveryRetry {
    std::string area;       // the area's path as configured
    std::string message;    // the message's key in its area
    std::int64_t fingerprint = 0;
    std::int64_t number = 0;  // its number at the last refusal (for the report)
    int refusals = 0;         // runs in which a copy was refused
    std::int64_t since = 0;   // the first refusal, seconds since 1970
    std::int64_t last = 0;    // the latest refusal
    int code = 0;             // sendmail's exit code the latest time (-1: none)
    std::string reason;       // the latest reason, in words
    std::string from;         // the message's from-name, to-name and subject
    std::string to;
    std::string subject;
    bool noticed = false;     // its writer has been told; only the mark is left
    std::vector<std::string> served;  // recipients whose copy went out
};

// Every record kept, ordered by area and key; empty without a database.
std::vector<DeliveryRetry> LoadDeliveryRetries(GatewayState* state);

// Writes the record (in place of one with its area and key) with its served
// recipients, in one transaction; false when it is not on disk.
bool SaveDeliveryRetry(GatewayState* state, const DeliveryRetry& retry);

// Sets `noticed` on the record; false when that is not on disk.
bool MarkDeliveryRetryNoticed(GatewayState* state, std::string_view area, std::string_view message);

// Removes the record and its served recipients; false when that is not on disk.
bool ClearDeliveryRetry(GatewayState* state, std::string_view area, std::string_view message);

}  // namespace tollpost
