// Lookups through the user sources: text user lists and the BBS user file,
// with no index open.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gateway/users/user_lookup.h"
#include "tests/users/user_files.h"

namespace tollpost {
namespace {

using testing::AddSource;
using testing::BbsRecord;
using testing::ScratchFolder;
using testing::WriteBytes;

enum class Lookup { Bbs, Internet };

std::optional<std::string> Ask(const RunState& run, Lookup which, const std::string& key) {
    return which == Lookup::Bbs ? LookupBbsName(run.settings, UserDirectory{}, key)
                                : LookupInternetName(run.settings, UserDirectory{}, key);
}

struct Case {
    const char* what;
    const char* list;  // text user list contents
    Lookup which;
    const char* key;
    const char* want;  // nullptr: nothing found
};

const std::string kLongAlias(114, 'w');  // "Whole Name, " + 114 = 126 characters
const std::string kPad(117, 'p');        // "Pad Name, " + 117 = 127 characters

const Case kListCases[] = {
    {"alias key gives the name", "John Smith, jsmith\n", Lookup::Bbs, "jsmith", "John Smith"},
    {"full name in any case", "John Smith, jsmith\n", Lookup::Bbs, "JOHN SMITH", "John Smith"},
    {"name gives the alias", "John Smith, jsmith\n", Lookup::Internet, "john smith", "jsmith"},
    {"alias as stored", "John Smith, jsmith\n", Lookup::Internet, "JSMITH", "jsmith"},
    {"one word never meets a name", "Sysop\n", Lookup::Bbs, "sysop", nullptr},
    {"one word never meets a name (B)", "Sysop\n", Lookup::Internet, "sysop", nullptr},
    {"one word compared with the alias only", "jsmith, other\n", Lookup::Bbs, "jsmith", nullptr},
    {"name without comma gives itself", "Mary Jones\n", Lookup::Internet, "mary jones", "Mary Jones"},
    {"empty alias yields nothing", "Mary Jones,\n", Lookup::Internet, "Mary Jones", nullptr},
    {"empty alias still gives the name", "Mary Jones,\n", Lookup::Bbs, "mary jones", "Mary Jones"},
    {"blank before comma is the name's", "Ann Lee , al\n", Lookup::Bbs, "Ann Lee", nullptr},
    {"blank before comma matched", "Ann Lee , al\n", Lookup::Bbs, "ann lee ", "Ann Lee "},
    {"blanks after comma skipped", "Ann Lee,    al\n", Lookup::Internet, "ann lee", "al"},
    {"first match ends the list", "Ann Lee, a1\nAnn Lee, a2\n", Lookup::Internet, "ann lee", "a1"},
    {"empty name yields nothing", ", ghost\nGhost Two, ghost\n", Lookup::Bbs, "ghost", nullptr},
    {"CR LF line ends", "John Smith, jsmith\r\nX Y, z\r\n", Lookup::Internet, "john smith", "jsmith"},
    {"last line without line feed", "A B, ab\nLast User, last", Lookup::Internet, "last user", "last"},
    {"unknown user", "John Smith, jsmith\n", Lookup::Bbs, "nobody", nullptr},
    {"empty key", "John Smith, jsmith\n", Lookup::Bbs, "", nullptr},
    {"non-ASCII bytes compare as they are", "Ren\xc9 D, r\n", Lookup::Bbs, "ren\xe9 d", nullptr},
};

class UserListCase : public ::testing::TestWithParam<Case> {};

TEST_P(UserListCase, Finds) {
    const Case& c = GetParam();
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "UserFile", c.list);
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    std::optional<std::string> got = Ask(run, c.which, c.key);
    if (c.want)
        EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.what;
    else
        EXPECT_EQ(got, std::nullopt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Lists, UserListCase, ::testing::ValuesIn(kListCases));

TEST(UserList, LineOf126CharactersIsOnePiece) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "UserFile", "Whole Name, " + kLongAlias + "\n");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "UserFile");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, kLongAlias), "Whole Name");
}

TEST(UserList, LongerLineIsReadAsSeveralPieces) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "UserFile", "Pad Name, " + kPad + "Tail User, tu\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, kPad), "Pad Name");       // the first piece alone
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "tu"), "Tail User");      // the rest is a line of its own
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, kPad + "Tail User, tu"), std::nullopt);
}

TEST(UserList, FirstSourceInTheListWins) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "a", "Ann Lee, first\n");
    WriteBytes(folder.dir() + "b", "Ann Lee, second\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "a");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "b");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "ann lee"), "first");
}

TEST(UserList, EmptyAliasGoesOnToTheNextSource) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "a", "Mary Jones,\n");
    WriteBytes(folder.dir() + "b", "Mary Jones, mj\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "a");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "b");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "mary jones"), "mj");
}

TEST(UserList, NamesAreFoundWithoutRegardToFileNameCase) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "userfile", "Ann Lee, al\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "al"), "Ann Lee");
}

TEST(UserSourcesFailures, MissingFilesAreReportedAndPassedOver) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "b", "Ann Lee, al\n");
    AddSource(run, UserSourceType::UserList, folder.dir() + "missing");
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "b");
    UserDirectory users;
    users.run = &run;
    ::testing::internal::CaptureStderr();
    std::optional<std::string> got = LookupBbsName(run.settings, users, "al");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, "Ann Lee");
    EXPECT_EQ(err, "Can't open \"" + folder.dir() + "missing\"\nCan't open \"" + folder.dir() +
                       "User.BBS\".\n");
}

TEST(UserSourcesFailures, FoldersDoNotOpen) {
    ScratchFolder folder;
    RunState run;
    std::string list = folder.Sub("UserFile");
    std::string bbs = folder.Sub("User.BBS");
    list.pop_back();
    bbs.pop_back();
    AddSource(run, UserSourceType::UserList, list);
    AddSource(run, UserSourceType::BbsUserFile, bbs);
    UserDirectory users;
    users.run = &run;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LookupInternetName(run.settings, users, "ann lee"), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Can't open \"" + list + "\"\nCan't open \"" + bbs + "\".\n");
}

TEST(UserSourcesFailures, EmptyKeyReadsNothing) {
    RunState run;
    AddSource(run, UserSourceType::UserList, "/nonexistent/UserFile");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, ""), std::nullopt);
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, ""), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// --- BBS user file

struct BbsCase {
    const char* what;
    bool use_alias;
    Lookup which;
    const char* key;
    const char* want;
};

const BbsCase kBbsCases[] = {
    {"alias key gives the name", true, Lookup::Bbs, "JSMITH", "John Smith"},
    {"alias key compared with names when alias use is off", false, Lookup::Bbs, "jsmith", "jsmith"},
    {"one-word key meets names when off", false, Lookup::Bbs, "sysop", "Sysop"},
    {"empty aliases passed over", true, Lookup::Bbs, "sysop", nullptr},
    {"full name gives the name", true, Lookup::Bbs, "john smith", "John Smith"},
    {"full name gives the alias", true, Lookup::Internet, "john smith", "jsmith"},
    {"full name gives the name when off", false, Lookup::Internet, "john smith", "John Smith"},
    {"no alias gives the name", true, Lookup::Internet, "mary jones", "Mary Jones"},
    {"alias key gives the alias", true, Lookup::Internet, "JSmith", "jsmith"},
    {"alias key with alias use off meets names", false, Lookup::Internet, "jsmith", "jsmith"},
    {"unknown", true, Lookup::Internet, "nobody", nullptr},
};

class BbsFileCase : public ::testing::TestWithParam<BbsCase> {};

TEST_P(BbsFileCase, Finds) {
    const BbsCase& c = GetParam();
    ScratchFolder folder;
    RunState run;
    run.settings.UseBBSAlias = c.use_alias;
    WriteBytes(folder.dir() + "User.BBS", BbsRecord("Mary Jones", "") + BbsRecord("Sysop", "") +
                                              BbsRecord("jsmith", "") +
                                              BbsRecord("John Smith", "jsmith"));
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    std::optional<std::string> got = Ask(run, c.which, c.key);
    if (c.want)
        EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.what;
    else
        EXPECT_EQ(got, std::nullopt) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Records, BbsFileCase, ::testing::ValuesIn(kBbsCases));

TEST(BbsFile, RecordLengthByteStepsSearchAOnly) {
    ScratchFolder folder;
    RunState run;
    // Records of 180 bytes (9 units): search A steps by 180, search B by 240.
    WriteBytes(folder.dir() + "User.BBS", BbsRecord("First User", "first", 180, 9) +
                                              BbsRecord("Second User", "second", 180, 9) +
                                              BbsRecord("Third User", "third", 180, 9));
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "second user"), "Second User");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "third"), "Third User");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "first user"), "first");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "second user"), std::nullopt);
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "third"), std::nullopt);
}

TEST(BbsFile, LengthByteZeroMeans180) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "User.BBS",
               BbsRecord("First User", "", 180, 0) + BbsRecord("Second User", "", 180, 0));
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "second user"), "Second User");
}

TEST(BbsFile, ShortLastRecordReadsAsZeros) {
    ScratchFolder folder;
    RunState run;
    std::string tail = BbsRecord("Tail User", "tail").substr(0, 76);  // alias cut to "tail"
    WriteBytes(folder.dir() + "User.BBS", BbsRecord("First User", "") + tail);
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "tail"), "Tail User");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "tail user"), "tail");
}

TEST(BbsFile, FileShorterThanTheLengthByte) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "User.BBS", BbsRecord("Only User", "only").substr(0, 100));
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "only"), "Only User");
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, "only user"), "only");
}

TEST(BbsFile, EmptyFileFindsNothing) {
    ScratchFolder folder;
    RunState run;
    WriteBytes(folder.dir() + "User.BBS", "");
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, "anyone"), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(BbsFile, FieldsEndAtTheirFieldEnds) {
    ScratchFolder folder;
    RunState run;
    // Name fills bytes 0-71 and the alias bytes 72-160 and beyond, no zeros.
    std::string name = "A " + std::string(70, 'n');
    std::string record = name + std::string(168, 'a');
    record[180] = record[181] = record[182] = record[183] = '\0';
    record[161] = 12;
    WriteBytes(folder.dir() + "User.BBS", record);
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
    EXPECT_EQ(LookupBbsName(run.settings, UserDirectory{}, name), name);
    EXPECT_EQ(LookupInternetName(run.settings, UserDirectory{}, name), std::string(89, 'a'));
}

}  // namespace
}  // namespace tollpost
