// The user directory of a run: the user indexes NameIndex and AliasIndex,
// opened once per run and read by both lookups.
//
// The directory is owned by the run and handed to every lookup; a closed
// index is no error (the lookups read the configured user sources then).
// It also keeps what the lookups read (user_cache.h), so a source is read
// once per run; the lookups fill that cache through a const directory,
// since keeping a read changes no answer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "gateway/common/settings.h"
#include "gateway/users/user_cache.h"

namespace tollpost {

// An open user index: the records file stays open for the whole run.
struct UserIndex {
    bool open = false;
    std::FILE* records = nullptr;  // NameNdx or AliasNdx
    std::int32_t count = 0;        // from the header file (NameIdx, AliasIdx)
};

struct UserDirectory {
    UserIndex NameIndex;
    UserIndex AliasIndex;
    mutable UserCache cache;
    // The run whose warning path the lookups report on (a user source that
    // does not open); null: they report nothing.
    RunState* run = nullptr;
};

}  // namespace tollpost
