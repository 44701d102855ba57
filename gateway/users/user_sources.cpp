// Searching the text user lists and the BBS user file afresh (see
// user_sources.h): each search opens its file, reads it from the start up
// to the first match and closes it.
//
// A text user list holds one user a line: the name alone, or the name, a
// comma, blanks and the alias. The BBS user file holds fixed-size records;
// only the name and alias fields and the record-length byte of the first
// record are read, each within its own field.
#include "gateway/users/user_sources.h"

#include <sys/types.h>

#include <cstdio>
#include <cstring>

#include "gateway/users/user_names.h"
#include "platform/files.h"

namespace tollpost {

namespace {

// One record as read: bytes not delivered by a short read stay zero.
struct BbsRecord {
    unsigned char bytes[kBbsRecordRead];
    std::string_view name() const { return BbsName(bytes); }
    std::string_view alias() const { return BbsAlias(bytes); }
};

// Reads the record at the offset; false when the read returns no bytes.
bool ReadBbsRecord(std::FILE* file, long long offset, BbsRecord* record) {
    std::memset(record->bytes, 0, sizeof record->bytes);
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(record->bytes, 1, sizeof record->bytes, file) > 0;
}

}  // namespace

SourceAnswer SearchUserList(std::string_view path, std::string_view key, WantedName wanted) {
    SourceAnswer answer;
    // A folder opens for reading on this host; it is no user list.
    if (platform::IsDirectory(path)) return answer;
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return answer;
    answer.opened = true;

    bool full_name = IsFullName(key);
    char piece[kUserListPiece + 1];
    while (platform::ReadLinePiece(file.get(), piece, sizeof piece)) {
        std::string_view line(piece);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        UserListLine entry = SplitUserListLine(line);

        if (full_name) {
            if (CompareUserNames(key, entry.name) != 0) continue;
            if (wanted == WantedName::BbsName)
                answer.name = NonEmptyName(entry.name);
            else
                answer.name = NonEmptyName(entry.has_comma ? entry.alias : entry.name);
        } else {
            // A one-word key is only ever an alias here.
            if (!entry.has_comma || CompareUserNames(key, entry.alias) != 0) continue;
            answer.name = NonEmptyName(wanted == WantedName::BbsName ? entry.name : entry.alias);
        }
        break;  // the first match ends the search of this list
    }
    return answer;
}

SourceAnswer SearchBbsUserFile(std::string_view path, std::string_view key, WantedName wanted,
                               bool use_bbs_alias) {
    SourceAnswer answer;
    if (platform::IsDirectory(path)) return answer;
    platform::Stream file = platform::OpenStream(path, "rb");
    if (!file) return answer;
    answer.opened = true;

    bool by_alias = use_bbs_alias && !IsFullName(key);
    BbsRecord record;
    long long step = static_cast<long long>(kBbsRecordRead);
    if (wanted == WantedName::BbsName) {
        // The BbsName search steps by the record length kept in record 0.
        if (!ReadBbsRecord(file.get(), 0, &record)) return answer;
        step = static_cast<long long>(BbsRecordLength(record.bytes));
    }

    for (long long offset = 0; ReadBbsRecord(file.get(), offset, &record); offset += step) {
        std::string_view name = record.name();
        std::string_view alias = record.alias();
        if (by_alias) {
            if (alias.empty() || CompareUserNames(key, alias) != 0) continue;
            answer.name = NonEmptyName(wanted == WantedName::BbsName ? name : alias);
        } else {
            if (CompareUserNames(key, name) != 0) continue;
            if (wanted == WantedName::BbsName)
                answer.name = NonEmptyName(name);
            else
                answer.name = NonEmptyName(!alias.empty() && use_bbs_alias ? alias : name);
        }
        break;  // the first match ends the search of this file
    }
    return answer;
}

}  // namespace tollpost
