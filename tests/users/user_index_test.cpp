// Opening the user indexes and looking users up through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "gateway/users/user_index.h"
#include "gateway/users/user_lookup.h"
#include "tests/users/user_files.h"

namespace tollpost {
namespace {

using testing::AddSource;
using testing::IndexHeader;
using testing::ScratchFolder;
using testing::WriteBytes;
using testing::WriteIndex;

// Sorted under the lookup comparison: lower-cased ASCII, unsigned bytes.
const std::vector<std::pair<std::string, std::string>> kNames = {
    {"Adam Ant", "adam"}, {"bob Brown", ""},   {"John Smith", "jsmith"},
    {"Mary Jones", ""},   {"zed Zulu", "zed"}, {"\xc9mile Eno", "emile"},
};
const std::vector<std::pair<std::string, std::string>> kAliases = {
    {"adam", "Adam Ant"}, {"JSmith", "John Smith"}, {"nobody", ""}, {"zed", "zed Zulu"},
};

class UserIndexes : public ::testing::Test {
protected:
    void TearDown() override { CloseUserIndexes(&users); }
    ScratchFolder folder;
    RunState run;
    UserDirectory users;
};

TEST_F(UserIndexes, BothIndexesInTheUserListDirectory) {
    std::string dir = folder.Sub("user");
    WriteIndex(dir, "Name", 6, kNames);
    WriteIndex(dir, "Alias", 4, kAliases);
    run.settings.UserIndexDir.Assign(dir);
    OpenUserIndexes(run.settings, &users);
    ASSERT_TRUE(users.NameIndex.open);
    ASSERT_TRUE(users.AliasIndex.open);
    EXPECT_EQ(users.NameIndex.count, 6);
    EXPECT_EQ(users.AliasIndex.count, 4);

    // A source that would answer differently is never read.
    WriteBytes(folder.dir() + "UserFile", "John Smith, other\nGhost User, ghost\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");

    struct {
        bool bbs;
        const char* key;
        std::optional<std::string> want;
    } cases[] = {
        {true, "JOHN SMITH", "John Smith"},        {true, "jsmith", "John Smith"},
        {true, "zed", "zed Zulu"},                 {true, "adam", "Adam Ant"},
        {true, "nobody", ""},                      // the field even when empty
        {true, "ghost", std::nullopt},             {true, "ghost user", std::nullopt},
        {true, "\xe9mile eno", std::nullopt},      {true, "\xc9MILE ENO", "\xc9mile Eno"},
        {false, "john smith", "jsmith"},           {false, "MARY JONES", "Mary Jones"},
        {false, "jsmith", "JSmith"},               {false, "bob brown", "bob Brown"},
        {false, "zed zulu", "zed"},                {false, "ghost", std::nullopt},
        {false, "", std::nullopt},                 {true, "", std::nullopt},
        {true, "Aaron A", std::nullopt},           {true, "\xff\xff x", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = c.bbs ? LookupBbsName(run.settings, users, c.key) : LookupInternetName(run.settings, users, c.key);
        EXPECT_EQ(got, c.want) << (c.bbs ? "bbs " : "internet ") << c.key;
    }
}

TEST_F(UserIndexes, NameIndexFoundFirstStopsTheSearch) {
    std::string user = folder.Sub("user");
    std::string bbs = folder.Sub("bbs");
    WriteIndex(user, "Name", 6, kNames);
    WriteIndex(bbs, "Name", 6, kNames);
    WriteIndex(bbs, "Alias", 4, kAliases);
    run.settings.UserIndexDir.Assign(user);
    run.settings.BbsIndexDir.Assign(bbs);
    OpenUserIndexes(run.settings, &users);
    EXPECT_TRUE(users.NameIndex.open);
    EXPECT_FALSE(users.AliasIndex.open);

    WriteBytes(folder.dir() + "UserFile", "John Smith, listed\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    // Without the alias index no one-word key is found at all...
    EXPECT_EQ(LookupBbsName(run.settings, users, "listed"), std::nullopt);
    EXPECT_EQ(LookupBbsName(run.settings, users, "john smith"), "John Smith");
    // ...while the Internet name comes from the sources.
    EXPECT_EQ(LookupInternetName(run.settings, users, "john smith"), "listed");
}

TEST_F(UserIndexes, EmptyOrBadHeaderLetsTheNextDirectoryBeTried) {
    struct {
        const char* what;
        std::string header;
        bool records;
    } cases[] = {
        {"count 0", IndexHeader(0), true},
        {"negative count", IndexHeader(-5), true},
        {"header too short for its count", IndexHeader(6).substr(0, 11), true},
        {"empty header", "", true},
        {"records file missing", IndexHeader(6), false},
    };
    for (const auto& c : cases) {
        ScratchFolder f;
        RunState r;
        UserDirectory ru;
        std::string user = f.Sub("user");
        std::string bbs = f.Sub("bbs");
        WriteBytes(user + "NameIdx", c.header);
        if (c.records) WriteBytes(user + "NameNdx", testing::IndexRecords(kNames));
        WriteIndex(user, "Alias", 4, kAliases);
        WriteIndex(bbs, "Name", 3, {kNames.begin(), kNames.begin() + 3});
        r.settings.UserIndexDir.Assign(user);
        r.settings.BbsIndexDir.Assign(bbs);
        OpenUserIndexes(r.settings, &ru);
        EXPECT_TRUE(ru.NameIndex.open) << c.what;
        EXPECT_EQ(ru.NameIndex.count, 3) << c.what;
        EXPECT_FALSE(ru.AliasIndex.open) << c.what;  // only from the name index's folder
        CloseUserIndexes(&ru);
    }
}

TEST_F(UserIndexes, NothingOpensWithoutDirectoriesOrFiles) {
    OpenUserIndexes(run.settings, &users);
    EXPECT_FALSE(users.NameIndex.open);
    run.settings.UserIndexDir.Assign(folder.dir());
    OpenUserIndexes(run.settings, &users);
    EXPECT_FALSE(users.NameIndex.open);
    EXPECT_EQ(users.NameIndex.records, nullptr);
}

TEST_F(UserIndexes, DirectoryTooLongForTheFileNameIsNotOpened) {
    // 250 characters of folders: with "NameIdx" the path would not fit.
    std::string dir = folder.dir();
    while (dir.size() < 250) dir += std::string(std::min<std::size_t>(40, 249 - dir.size()), 'd') + "/";
    ASSERT_LE(dir.size(), 255u);
    ASSERT_GT(dir.size() + 7, 255u);
    std::filesystem::create_directories(dir);
    WriteIndex(dir, "Name", 6, kNames);
    run.settings.UserIndexDir.Assign(dir);
    OpenUserIndexes(run.settings, &users);
    EXPECT_FALSE(users.NameIndex.open);
}

TEST_F(UserIndexes, CountLargerThanTheRecordsFileFindsNothing) {
    std::string dir = folder.Sub("user");
    WriteIndex(dir, "Name", 1000, kNames);
    WriteIndex(dir, "Alias", 5, kAliases);
    run.settings.UserIndexDir.Assign(dir);
    OpenUserIndexes(run.settings, &users);
    ASSERT_TRUE(users.AliasIndex.open);
    EXPECT_EQ(LookupBbsName(run.settings, users, "john smith"), std::nullopt);  // first probe past the end
    EXPECT_EQ(LookupBbsName(run.settings, users, "adam"), "Adam Ant");          // probes within the file
    EXPECT_EQ(LookupBbsName(run.settings, users, "zzz"), std::nullopt);         // last probe lies past the end
}

TEST_F(UserIndexes, FieldsOf36BytesWithoutZero) {
    std::string dir = folder.Sub("user");
    std::string long_name = "L " + std::string(34, 'x');
    std::string long_alias(36, 'y');
    WriteIndex(dir, "Name", 1, {{long_name, long_alias}});
    WriteIndex(dir, "Alias", 1, {{long_alias, long_name}});
    run.settings.UserIndexDir.Assign(dir);
    OpenUserIndexes(run.settings, &users);
    EXPECT_EQ(LookupInternetName(run.settings, users, long_name), long_alias);
    EXPECT_EQ(LookupBbsName(run.settings, users, long_alias), long_name);
    EXPECT_EQ(LookupBbsName(run.settings, users, long_alias + "y"), std::nullopt);
}

TEST_F(UserIndexes, CloseLeavesBothClosed) {
    std::string dir = folder.Sub("user");
    WriteIndex(dir, "Name", 6, kNames);
    WriteIndex(dir, "Alias", 4, kAliases);
    run.settings.UserIndexDir.Assign(dir);
    OpenUserIndexes(run.settings, &users);
    CloseUserIndexes(&users);
    EXPECT_FALSE(users.NameIndex.open);
    EXPECT_FALSE(users.AliasIndex.open);
    EXPECT_EQ(users.NameIndex.records, nullptr);
    EXPECT_EQ(users.AliasIndex.records, nullptr);
    CloseUserIndexes(&users);  // a second close does nothing
}

}  // namespace
}  // namespace tollpost
