// Searching the text user lists and the BBS user file (see user_sources.h).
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
#include "platform/file_contents.h"
#include "platform/files.h"

namespace tollpost {

namespace {

struct ListLine {
    std::string_view name;
    std::string_view alias;
    bool has_comma = false;
};

ListLine SplitListLine(std::string_view line) {
    ListLine out;
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
        out.name = line;
        return out;
    }
    out.has_comma = true;
    out.name = line.substr(0, comma);
    std::size_t start = comma + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    out.alias = line.substr(start);
    return out;
}

std::optional<std::string> NonEmpty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// One record as read: bytes not delivered by a short read stay zero.
struct BbsRecord {
    unsigned char bytes[kBbsRecordRead];
    std::string_view name() const { return platform::BbsName(bytes); }
    std::string_view alias() const { return platform::BbsAlias(bytes); }
};

// Reads the record at the offset; false when the read returns no bytes.
bool ReadBbsRecord(std::FILE* file, long long offset, BbsRecord* record) {
    std::memset(record->bytes, 0, sizeof record->bytes);
    if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return std::fread(record->bytes, 1, sizeof record->bytes, file) > 0;
}


// Adds a user to a walk; the tables keep the first user of each text.
void AddUser(CachedWalk* walk, std::string_view name, std::string_view alias, bool has_comma,
             bool alias_searchable) {
    std::size_t at = walk->users.size();
    walk->users.push_back(CachedUser{std::string(name), std::string(alias), has_comma});
    walk->by_name.emplace(FoldUserName(name), at);
    if (alias_searchable) walk->by_alias.emplace(FoldUserName(alias), at);
}

void ClearWalk(CachedWalk* walk) {
    walk->users.clear();
    walk->by_name.clear();
    walk->by_alias.clear();
}

// The first user of the walk whose name (or alias) equals the key.
const CachedUser* FindUser(const CachedWalk& walk, std::string_view key, bool by_alias) {
    const auto& table = by_alias ? walk.by_alias : walk.by_name;
    auto found = table.find(FoldUserName(key));
    return found == table.end() ? nullptr : &walk.users[found->second];
}

bool LoadUserList(const std::string& path, CachedWalk* walk) {
    if (platform::IsDirectory(path)) return false;
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return false;
    char piece[kUserListPiece + 1];
    while (platform::ReadLinePiece(file.get(), piece, sizeof piece)) {
        std::string_view line(piece);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        ListLine entry = SplitListLine(line);
        // A one-word key meets only the aliases of lines with a comma.
        AddUser(walk, entry.name, entry.alias, entry.has_comma, entry.has_comma);
    }
    return true;
}

// The records of one walk over the file's bytes: one each `step` bytes from
// the start, each read as kBbsRecordRead bytes (bytes past the end as zero).
void WalkBbsRecords(const std::string& bytes, std::size_t step, CachedWalk* walk) {
    BbsRecord record;
    for (std::size_t offset = 0; offset < bytes.size(); offset += step) {
        std::memset(record.bytes, 0, sizeof record.bytes);
        std::size_t n = bytes.size() - offset < sizeof record.bytes ? bytes.size() - offset : sizeof record.bytes;
        std::memcpy(record.bytes, bytes.data() + offset, n);
        std::string_view alias = record.alias();
        AddUser(walk, record.name(), alias, false, !alias.empty());
    }
}

bool LoadBbsUserFile(const std::string& path, CachedWalk* walk, CachedWalk* walk_240) {
    std::string bytes;
    if (!platform::ReadFileContents(path, &bytes)) return false;
    if (bytes.empty()) return true;
    unsigned char first[kBbsRecordRead] = {};
    std::memcpy(first, bytes.data(), bytes.size() < sizeof first ? bytes.size() : sizeof first);
    WalkBbsRecords(bytes, platform::BbsRecordLength(first), walk);
    WalkBbsRecords(bytes, kBbsRecordRead, walk_240);
    return true;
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
        ListLine entry = SplitListLine(line);

        if (full_name) {
            if (CompareUserNames(key, entry.name) != 0) continue;
            if (wanted == WantedName::BbsName)
                answer.name = NonEmpty(entry.name);
            else
                answer.name = NonEmpty(entry.has_comma ? entry.alias : entry.name);
        } else {
            // A one-word key is only ever an alias here.
            if (!entry.has_comma || CompareUserNames(key, entry.alias) != 0) continue;
            answer.name = NonEmpty(wanted == WantedName::BbsName ? entry.name : entry.alias);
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
        step = static_cast<long long>(platform::BbsRecordLength(record.bytes));
    }

    for (long long offset = 0; ReadBbsRecord(file.get(), offset, &record); offset += step) {
        std::string_view name = record.name();
        std::string_view alias = record.alias();
        if (by_alias) {
            if (alias.empty() || CompareUserNames(key, alias) != 0) continue;
            answer.name = NonEmpty(wanted == WantedName::BbsName ? name : alias);
        } else {
            if (CompareUserNames(key, name) != 0) continue;
            if (wanted == WantedName::BbsName)
                answer.name = NonEmpty(name);
            else
                answer.name = NonEmpty(!alias.empty() && use_bbs_alias ? alias : name);
        }
        break;  // the first match ends the search of this file
    }
    return answer;
}

bool LoadUserSource(CachedSource* source) {
    ClearWalk(&source->walk);
    ClearWalk(&source->walk_240);
    if (source->type == UserSourceType::BbsUserFile)
        return LoadBbsUserFile(source->path, &source->walk, &source->walk_240);
    return LoadUserList(source->path, &source->walk);
}

std::optional<std::string> AskCachedSource(const CachedSource& source, std::string_view key,
                                           WantedName wanted, bool use_bbs_alias) {
    bool full_name = IsFullName(key);
    if (source.type != UserSourceType::BbsUserFile) {
        const CachedUser* user = FindUser(source.walk, key, !full_name);
        if (user == nullptr) return std::nullopt;
        if (wanted == WantedName::BbsName) return NonEmpty(user->name);
        if (full_name) return NonEmpty(user->has_comma ? user->alias : user->name);
        return NonEmpty(user->alias);
    }

    bool by_alias = use_bbs_alias && !full_name;
    const CachedWalk& walk = wanted == WantedName::BbsName ? source.walk : source.walk_240;
    const CachedUser* user = FindUser(walk, key, by_alias);
    if (user == nullptr) return std::nullopt;
    if (wanted == WantedName::BbsName) return NonEmpty(user->name);
    if (by_alias) return NonEmpty(user->alias);
    return NonEmpty(!user->alias.empty() && use_bbs_alias ? user->alias : user->name);
}

}  // namespace tollpost
