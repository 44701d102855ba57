// The lookups read each user source once per run: many lookups through one
// directory read each file once, answer as a fresh search of the file
// would, and still report a source that does not open every time a lookup
// reaches it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gateway/users/user_load.h"
#include "gateway/users/user_lookup.h"
#include "gateway/users/user_sources.h"
#include "tests/users/user_files.h"

namespace tollpost {
namespace {

using testing::AddSource;
using testing::BbsRecord;
using testing::ScratchFolder;
using testing::WriteBytes;

std::string UserName(int i) { return "User Number" + std::to_string(i); }
std::string UserAlias(int i) { return "alias" + std::to_string(i); }

// A text user list, an alias file and a BBS user file of 2,000 users each.
void WriteSources(const ScratchFolder& folder, RunState& run) {
    std::string list, aliases, bbs;
    for (int i = 0; i < 2000; ++i) {
        list += UserName(i) + ", " + UserAlias(i) + "\n";
        aliases += "Alias Holder" + std::to_string(i) + ", other" + std::to_string(i) + "\n";
        bbs += BbsRecord("Bbs User" + std::to_string(i), "bbs" + std::to_string(i));
    }
    WriteBytes(folder.dir() + "UserFile", list);
    WriteBytes(folder.dir() + "Aliases", aliases);
    WriteBytes(folder.dir() + "User.BBS", bbs);
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "Aliases");
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
}

TEST(UserCache, ManyLookupsReadEachSourceOnce) {
    ScratchFolder folder;
    RunState run;
    WriteSources(folder, run);
    UserDirectory users;

    for (int i = 0; i < 2000; i += 7) {
        EXPECT_EQ(LookupBbsName(run.settings, users, UserAlias(i)), UserName(i));
        EXPECT_EQ(LookupBbsName(run.settings, users, "bbs" + std::to_string(i)), "Bbs User" + std::to_string(i));
        EXPECT_EQ(LookupInternetName(run.settings, users, "bbs user" + std::to_string(i)), "bbs" + std::to_string(i));
        EXPECT_EQ(LookupBbsName(run.settings, users, "nobody" + std::to_string(i)), std::nullopt);
    }
    EXPECT_EQ(users.cache.files_read, 3u);

    // What was read stays: the answers come without the files.
    std::filesystem::remove(folder.dir() + "UserFile");
    std::filesystem::remove(folder.dir() + "Aliases");
    std::filesystem::remove(folder.dir() + "User.BBS");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LookupBbsName(run.settings, users, UserAlias(1999)), UserName(1999));
    EXPECT_EQ(LookupInternetName(run.settings, users, "alias holder5"), "other5");
    EXPECT_EQ(LookupBbsName(run.settings, users, "BBS1234"), "Bbs User1234");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(users.cache.files_read, 3u);
}

// A source that does not open is tried once, and reported by every lookup
// that reaches it, exactly as when each lookup read the sources afresh; a
// lookup answered by an earlier source does not reach it.
TEST(UserCache, SourceThatDoesNotOpenIsReportedEveryTime) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "UserFile", "Ann Lee, al\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "missing");
    UserDirectory users;
    users.run = &run;
    std::string both = "Can't open \"" + folder.dir() + "User.BBS\".\nCan't open \"" + folder.dir() + "missing\"\n";

    for (int round = 0; round < 3; ++round) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LookupBbsName(run.settings, users, "al"), "Ann Lee");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << round;

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LookupBbsName(run.settings, users, "bob"), std::nullopt);
        EXPECT_EQ(LookupInternetName(run.settings, users, "bob smith"), std::nullopt);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), both + both) << round;
    }
    EXPECT_EQ(users.cache.files_read, 1u);

    // The messages are those of a directory that read nothing before.
    UserDirectory fresh;
    fresh.run = &run;
    ::testing::internal::CaptureStderr();
    LookupBbsName(run.settings, fresh, "bob");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), both);

    // A directory without a run reports nothing.
    ::testing::internal::CaptureStderr();
    LookupBbsName(run.settings, UserDirectory{}, "bob");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Another source configured at the same place is read anew.
TEST(UserCache, AnotherSourceIsReadAnew) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "a", "Ann Lee, al\n");
    WriteBytes(folder.dir() + "b", "Bob Ray, al\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "a");
    UserDirectory users;
    EXPECT_EQ(LookupBbsName(run.settings, users, "al"), "Ann Lee");
    run.settings.Users.entries[0].path.Assign(folder.dir() + "b");
    EXPECT_EQ(LookupBbsName(run.settings, users, "al"), "Bob Ray");
    EXPECT_EQ(users.cache.files_read, 2u);
}

// The kept walks answer every key as a search of the file itself does:
// random files with repeated names, empty fields, mixed case, lines longer
// than a piece and records of every length byte.
TEST(UserCache, KeptAnswersEqualFreshSearches) {
    std::mt19937 random(31);
    const char* words[] = {"ann", "Ann", "ANN", "lee", "bob", "", " ", "ray", "x"};
    auto word = [&]() { return std::string(words[random() % 9]); };
    auto name = [&]() {
        std::string n = word();
        if (random() % 3) n += " " + word();
        if (random() % 20 == 0) n += std::string(130, 'p');
        return n;
    };

    for (int round = 0; round < 30; ++round) {
        ScratchFolder folder;
        std::string list, bbs;
        unsigned char length_byte = static_cast<unsigned char>(random() % 14);
        for (int i = 0; i < 40; ++i) {
            std::string n = name();
            switch (random() % 3) {
                case 0: list += n + "\n"; break;
                case 1: list += n + ",\n"; break;
                default: list += n + ", " + word() + "\n"; break;
            }
            std::string r = BbsRecord(name(), random() % 2 ? word() : "", 240, length_byte);
            r.resize(random() % 4 == 0 ? 180 : 240);
            bbs += r;
        }
        WriteBytes(folder.dir() + "list", list);
        WriteBytes(folder.dir() + "bbs", bbs.substr(0, bbs.size() - random() % 200));

        for (bool use_alias : {true, false}) {
            CachedSource kept_list;
            kept_list.type = UserSourceType::UserList;
            kept_list.path = folder.dir() + "list";
            ASSERT_TRUE(LoadUserSource(&kept_list));
            CachedSource kept_bbs;
            kept_bbs.type = UserSourceType::BbsUserFile;
            kept_bbs.path = folder.dir() + "bbs";
            ASSERT_TRUE(LoadUserSource(&kept_bbs));

            for (int k = 0; k < 60; ++k) {
                std::string key = name();
                for (WantedName wanted : {WantedName::BbsName, WantedName::InternetName}) {
                    EXPECT_EQ(AskCachedSource(kept_list, key, wanted, use_alias),
                              SearchUserList(kept_list.path, key, wanted).name)
                        << '"' << key << '"';
                    EXPECT_EQ(AskCachedSource(kept_bbs, key, wanted, use_alias),
                              SearchBbsUserFile(kept_bbs.path, key, wanted, use_alias).name)
                        << '"' << key << '"' << " alias " << use_alias;
                }
            }
        }
    }
}

// The same on raw bytes: line ends of LF, CR LF and a lone CR, zero bytes,
// lines of about the piece length with a CR where a piece ends, bytes above
// ASCII in both cases, fields that fill their width; keys taken from what
// the files hold, changed in case, cut or left as they are.
TEST(UserCache, KeptAnswersEqualFreshSearchesOnRawBytes) {
    std::mt19937 random(47);
    const char* words[] = {"ann", "ANN", "Lee", "lee", "\xc9mile", "\xe9mile", "x", "", " "};
    auto word = [&]() { return std::string(words[random() % 9]); };
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    for (int round = 0; round < 60; ++round) {
        ScratchFolder folder;
        std::vector<std::string> texts;  // names and aliases as written
        std::string list;
        for (int i = 0; i < 30; ++i) {
            std::string name = word();
            if (pick(3)) name += " " + word();
            std::string alias = word();
            texts.push_back(name);
            texts.push_back(alias);
            std::string line;
            switch (pick(4)) {
                case 0: line = name; break;
                case 1: line = name + ","; break;
                case 2: line = name + ", " + alias; break;
                default: line = name + "," + std::string(pick(3), ' ') + alias; break;
            }
            switch (pick(8)) {
                case 0: line.insert(pick(line.size() + 1), 1, '\0'); break;
                case 1: line.insert(pick(line.size() + 1), 1, '\r'); break;
                case 2: {
                    // A line that ends at, or just around, the end of a piece.
                    std::size_t length = 124 + pick(6);
                    if (line.size() < length) line += std::string(length - line.size(), 'p');
                    texts.push_back(line.substr(0, 126));
                    texts.push_back(line.substr(0, 127));
                    break;
                }
                default: break;
            }
            switch (pick(4)) {
                case 0: line += "\r\n"; break;
                case 1: line += "\r"; break;
                default: line += "\n"; break;
            }
            list += line;
        }
        if (pick(2)) list.pop_back();  // a last line without its end

        std::string bbs;
        unsigned char length_byte = static_cast<unsigned char>(pick(3) ? pick(16) : 12);
        for (int i = 0; i < 30; ++i) {
            std::string name = word() + (pick(3) ? " " + word() : "");
            std::string alias = pick(2) ? word() : "";
            if (pick(10) == 0) name = "F " + std::string(70, 'f');    // fills the name field
            if (pick(10) == 0) alias = std::string(95, 'a');         // runs past the alias field
            texts.push_back(name);
            texts.push_back(alias);
            std::string r = BbsRecord(name, alias, 240, length_byte);
            r.resize(pick(4) == 0 ? 180 : 240);
            bbs += r;
        }
        bbs.resize(bbs.size() - pick(250));
        WriteBytes(folder.dir() + "list", list);
        WriteBytes(folder.dir() + "bbs", bbs);

        CachedSource kept_list;
        kept_list.type = UserSourceType::UserList;
        kept_list.path = folder.dir() + "list";
        ASSERT_TRUE(LoadUserSource(&kept_list));
        CachedSource kept_bbs;
        kept_bbs.type = UserSourceType::BbsUserFile;
        kept_bbs.path = folder.dir() + "bbs";
        ASSERT_TRUE(LoadUserSource(&kept_bbs));

        std::vector<std::string> keys;
        for (int k = 0; k < 80; ++k) {
            std::string key = texts[pick(texts.size())];
            switch (pick(5)) {
                case 0:
                    for (char& c : key)
                        if (c >= 'a' && c <= 'z' && pick(2)) c = static_cast<char>(c - 'a' + 'A');
                    break;
                case 1: key = key.substr(0, pick(key.size() + 1)); break;
                case 2: key += std::string(1, "\0 x"[pick(3)]) + word(); break;
                default: break;
            }
            keys.push_back(key);
        }
        // Read for the keys (of BBS-name lookups): only the users they may
        // find are kept, and they answer as the whole read does.
        auto expected = std::make_shared<ExpectedKeys>();
        expected->Assign(keys);
        CachedSource only_list;
        only_list.type = UserSourceType::UserList;
        only_list.path = kept_list.path;
        ASSERT_TRUE(LoadUserSource(&only_list, expected));
        CachedSource only_bbs;
        only_bbs.type = UserSourceType::BbsUserFile;
        only_bbs.path = kept_bbs.path;
        ASSERT_TRUE(LoadUserSource(&only_bbs, expected));

        for (const std::string& key : keys) {
            bool use_alias = pick(2);
            EXPECT_EQ(AskCachedSource(only_list, key, WantedName::BbsName, use_alias),
                      SearchUserList(kept_list.path, key, WantedName::BbsName).name)
                << round << " list read for the keys, key \"" << key << '"';
            EXPECT_EQ(AskCachedSource(only_bbs, key, WantedName::BbsName, use_alias),
                      SearchBbsUserFile(kept_bbs.path, key, WantedName::BbsName, use_alias).name)
                << round << " bbs read for the keys, key \"" << key << "\" alias " << use_alias;
            for (WantedName wanted : {WantedName::BbsName, WantedName::InternetName}) {
                EXPECT_EQ(AskCachedSource(kept_list, key, wanted, use_alias),
                          SearchUserList(kept_list.path, key, wanted).name)
                    << round << " list key \"" << key << '"';
                EXPECT_EQ(AskCachedSource(kept_bbs, key, wanted, use_alias),
                          SearchBbsUserFile(kept_bbs.path, key, wanted, use_alias).name)
                    << round << " bbs key \"" << key << "\" alias " << use_alias;
            }
        }
    }
}

// A toss hands the directory its recipients first: each source is read
// once for them, and a lookup of another key, or of an Internet name,
// still gets the answer a whole read gives (the source read again).
TEST(UserCache, ExpectedKeysAreAnsweredFromOneReadAndOthersStillRight) {
    ScratchFolder folder;
    RunState run;
    WriteSources(folder, run);
    UserDirectory users;
    std::vector<std::string> keys;
    for (int i = 0; i < 2000; i += 7) {
        keys.push_back(UserAlias(i));
        keys.push_back("BBS USER" + std::to_string(i));
        keys.push_back("nobody" + std::to_string(i));
    }
    ExpectUserLookups(users, keys);
    for (int i = 0; i < 2000; i += 7) {
        EXPECT_EQ(LookupBbsName(run.settings, users, UserAlias(i)), UserName(i));
        EXPECT_EQ(LookupBbsName(run.settings, users, "BBS USER" + std::to_string(i)), "Bbs User" + std::to_string(i));
        EXPECT_EQ(LookupBbsName(run.settings, users, "nobody" + std::to_string(i)), std::nullopt);
    }
    EXPECT_EQ(users.cache.files_read, 3u);
    for (const CachedSource& source : users.cache.sources) EXPECT_LT(source.walk.users.size(), 700u);

    // Keys it was not told of: the users past the first source are read whole.
    EXPECT_EQ(LookupBbsName(run.settings, users, "bbs user1"), "Bbs User1");
    EXPECT_EQ(LookupBbsName(run.settings, users, UserName(1)), UserName(1));
    EXPECT_EQ(LookupInternetName(run.settings, users, "bbs user8"), "bbs8");
    EXPECT_EQ(users.cache.files_read, 6u);
    for (const CachedSource& source : users.cache.sources) EXPECT_EQ(source.walk.users.size(), 2000u);
}

}  // namespace
}  // namespace tollpost
