// LookupBbsName and LookupInternetName (see user_lookup.h).
#include "gateway/users/user_lookup.h"

#include <cstdio>

#include "gateway/users/user_index.h"
#include "gateway/users/user_names.h"
#include "gateway/users/user_sources.h"

namespace tollpost {

namespace {

std::optional<std::string> SearchSources(const Settings& settings, std::string_view key,
                                         WantedName wanted) {
    const UserSources& sources = settings.Users;
    std::size_t count = sources.count < kMaxUserSources ? sources.count : kMaxUserSources;
    for (std::size_t i = 0; i < count; ++i) {
        const UserSource& source = sources.entries[i];
        if (source.type == UserSourceType::BbsUserFile) {
            SourceAnswer answer =
                SearchBbsUserFile(source.path.view(), key, wanted, settings.UseBBSAlias);
            if (!answer.opened) std::fprintf(stderr, "Can't open \"%s\".\n", source.path.c_str());
            if (answer.name) return answer.name;
        } else {
            SourceAnswer answer = SearchUserList(source.path.view(), key, wanted);
            if (!answer.opened) std::fprintf(stderr, "Can't open \"%s\"\n", source.path.c_str());
            if (answer.name) return answer.name;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> LookupBbsName(const Settings& settings, const UserDirectory& users,
                                         std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (users.NameIndex.open) {
        if (!IsFullName(key)) {
            if (!users.AliasIndex.open) return std::nullopt;
            std::optional<IndexRecord> found = SearchUserIndex(users.AliasIndex, key);
            if (!found) return std::nullopt;
            return found->other;  // the BBS name
        }
        std::optional<IndexRecord> found = SearchUserIndex(users.NameIndex, key);
        if (!found) return std::nullopt;
        return found->key;  // the name as stored
    }
    return SearchSources(settings, key, WantedName::BbsName);
}

std::optional<std::string> LookupInternetName(const Settings& settings, const UserDirectory& users,
                                              std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (users.AliasIndex.open) {
        if (!IsFullName(key)) {
            std::optional<IndexRecord> found = SearchUserIndex(users.AliasIndex, key);
            if (!found) return std::nullopt;
            return found->key;  // the alias as stored
        }
        std::optional<IndexRecord> found = SearchUserIndex(users.NameIndex, key);
        if (!found) return std::nullopt;
        return found->other.empty() ? found->key : found->other;
    }
    return SearchSources(settings, key, WantedName::InternetName);
}

}  // namespace tollpost
