// LookupBbsName and LookupInternetName (see user_lookup.h).
#include "gateway/users/user_lookup.h"

#include <unordered_map>

#include "gateway/common/console.h"
#include "gateway/users/user_index.h"
#include "gateway/users/user_load.h"
#include "gateway/users/user_names.h"

namespace tollpost {

namespace {

// The cache entry of source i, made anew when the configured source there
// is another one than the entry was made for.
CachedSource& EntryFor(UserCache& cache, std::size_t i, const UserSource& source) {
    if (cache.sources.size() <= i) cache.sources.resize(i + 1);
    CachedSource& entry = cache.sources[i];
    if (entry.type != source.type || entry.path != source.path.view()) {
        entry = CachedSource();
        entry.type = source.type;
        entry.path = std::string(source.path.view());
    }
    return entry;
}

// The sources in their order until one answers. Each file is read the first
// time a lookup reaches it; one that does not open is reported every time a
// lookup reaches it, as though it had been tried again.
std::optional<std::string> SearchSources(const Settings& settings, const UserDirectory& users,
                                         std::string_view key, WantedName wanted) {
    UserCache& cache = users.cache;
    const UserSources& sources = settings.Users;
    std::size_t count = sources.count < kMaxUserSources ? sources.count : kMaxUserSources;
    for (std::size_t i = 0; i < count; ++i) {
        const UserSource& source = sources.entries[i];
        CachedSource& entry = EntryFor(cache, i, source);
        if (!entry.tried) {
            entry.tried = true;
            entry.opened = LoadUserSource(&entry, wanted == WantedName::BbsName ? cache.expected : nullptr);
            if (entry.opened) ++cache.files_read;
        } else if (entry.opened && entry.only && (wanted != WantedName::BbsName || !entry.only->Answers(key))) {
            // Read for other keys, or for BBS names only: the users that
            // may answer this lookup are not all kept. The source is read
            // again, whole.
            entry.opened = LoadUserSource(&entry);
            if (entry.opened) ++cache.files_read;
        }
        if (!entry.opened) {
            if (users.run == nullptr) continue;
            if (source.type == UserSourceType::BbsUserFile)
                Warn(*users.run, "Can't open \"%s\".\n", source.path.c_str());
            else
                Warn(*users.run, "Can't open \"%s\"\n", source.path.c_str());
            continue;
        }
        std::optional<std::string> name = AskCachedSource(entry, key, wanted, settings.UseBBSAlias);
        if (name) return name;
    }
    return std::nullopt;
}

// An index answer, searched once per key and kept.
template <typename Search>
std::optional<std::string> KeptAnswer(std::unordered_map<std::string, std::optional<std::string>>& kept,
                                      std::string_view key, Search search) {
    auto found = kept.find(std::string(key));
    if (found != kept.end()) return found->second;
    std::optional<std::string> answer = search();
    kept.emplace(std::string(key), answer);
    return answer;
}

}  // namespace

void ExpectUserLookups(const UserDirectory& users, const std::vector<std::string>& keys) {
    auto expected = std::make_shared<ExpectedKeys>();
    expected->Assign(keys);
    users.cache.expected = std::move(expected);
}

std::optional<std::string> LookupBbsName(const Settings& settings, const UserDirectory& users,
                                         std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (users.NameIndex.open) {
        return KeptAnswer(users.cache.bbs_answers, key, [&]() -> std::optional<std::string> {
            if (!IsFullName(key)) {
                if (!users.AliasIndex.open) return std::nullopt;
                std::optional<IndexRecord> found = SearchUserIndex(users.AliasIndex, key);
                if (!found) return std::nullopt;
                return found->other;  // the BBS name
            }
            std::optional<IndexRecord> found = SearchUserIndex(users.NameIndex, key);
            if (!found) return std::nullopt;
            return found->key;  // the name as stored
        });
    }
    return SearchSources(settings, users, key, WantedName::BbsName);
}

std::optional<std::string> LookupInternetName(const Settings& settings, const UserDirectory& users,
                                              std::string_view key) {
    if (key.empty()) return std::nullopt;
    if (users.AliasIndex.open) {
        return KeptAnswer(users.cache.internet_answers, key, [&]() -> std::optional<std::string> {
            if (!IsFullName(key)) {
                std::optional<IndexRecord> found = SearchUserIndex(users.AliasIndex, key);
                if (!found) return std::nullopt;
                return found->key;  // the alias as stored
            }
            std::optional<IndexRecord> found = SearchUserIndex(users.NameIndex, key);
            if (!found) return std::nullopt;
            return found->other.empty() ? found->key : found->other;
        });
    }
    return SearchSources(settings, users, key, WantedName::InternetName);
}

}  // namespace tollpost
