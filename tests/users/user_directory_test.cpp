// Lookups through one run's directory over a user list, an alias file and a
// BBS user file of 180-byte records, on inputs where the matching rules are
// easy to get wrong: duplicates in one file and across files, case, blanks
// around the comma, empty names and aliases, CR LF line ends, a zero byte
// inside a line and inside a key, pieces cut at 127 bytes, one-word keys
// that are names elsewhere, the record steps of the two BBS searches. Each
// answer is pinned, and is the same whether the directory answered every
// lookup before it, in either order, or nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gateway/users/user_lookup.h"
#include "tests/users/user_files.h"

namespace tollpost {
namespace {

using namespace std::string_literals;
using testing::AddSource;
using testing::BbsRecord;
using testing::ScratchFolder;
using testing::WriteBytes;

enum class Lookup { Bbs, Internet };

const std::string kLongName = "Long " + std::string(121, 'n');  // 126 characters
const std::string kPad(117, 'p');                               // "Pad Name, " + 117 = 127

void WriteSources(const ScratchFolder& folder, RunState& run) {
    WriteBytes(folder.dir() + "UserFile",
               "John Smith, jsmith\n"
               "JOHN SMITH, second\n"        // the same name again: the first line answers
               "Ann Lee , al\n"              // the blank before the comma is the name's
               "Mary Jones,\n"               // an empty alias
               ", ghost\n"                   // an empty name
               "Bob Ray,    bray\r\n"        // blanks after the comma, CR LF
               "Zed\n"                       // one word, no comma
               "\xc9mile Eno, emile\n"       // a byte above ASCII
               "Nul Name\0hidden, nn\n"s     // the line ends at its zero byte
               "Pad Name, " + kPad + "Tail User, tu\n" +  // read as two pieces
               kLongName + "\r\n" +          // CR at the end of a full piece, LF after it
               "dup alias, al\n");           // an alias taken by an earlier line
    WriteBytes(folder.dir() + "Aliases",
               "John Smith, other\n"
               "Alias Only, aonly\n"
               "Mary Jones, mj\n");
    // Records of 180 bytes (length byte 9): search A meets each record,
    // search B reads at 0, 240, 480, 720, 960: records 0 and 4 whole,
    // the others from inside a record.
    std::string bbs;
    const std::vector<std::pair<std::string, std::string>> records = {
        {"Board One", "b1"},  {"John Smith", "bbsjs"}, {"Sysop", ""},     {"Cased User", "CASED"},
        {"Last Board", "lb"}, {"bray", ""},            {"zed", "zedbbs"}, {"Board One", "b1 again"},
    };
    for (const auto& [name, alias] : records) bbs += BbsRecord(name, alias, 180, 9);
    WriteBytes(folder.dir() + "User.BBS", bbs);
    AddSource(run, UserSourceType::UserList, folder.dir() + "UserFile");
    AddSource(run, UserSourceType::AliasFile, folder.dir() + "Aliases");
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");
}

struct Case {
    Lookup which;
    bool use_alias;
    std::string key;
    std::optional<std::string> want;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {Lookup::Bbs, true, "jsmith", "John Smith"},
        {Lookup::Bbs, true, "JOHN SMITH", "John Smith"},
        {Lookup::Bbs, true, "second", "JOHN SMITH"},  // a later line's alias still answers
        {Lookup::Internet, true, "john smith", "jsmith"},
        {Lookup::Internet, true, "JSMITH", "jsmith"},
        {Lookup::Bbs, true, "ann lee", std::nullopt},
        {Lookup::Bbs, true, "ANN LEE ", "Ann Lee "},
        {Lookup::Bbs, true, "al", "Ann Lee "},
        {Lookup::Internet, true, "Al", "al"},
        {Lookup::Bbs, true, "mary jones", "Mary Jones"},
        {Lookup::Internet, true, "mary jones", "mj"},  // the empty alias goes on to the next source
        {Lookup::Bbs, true, "ghost", std::nullopt},
        {Lookup::Internet, true, "ghost", "ghost"},  // the alias, though its name is empty
        {Lookup::Bbs, true, "bray", "Bob Ray"},
        {Lookup::Bbs, false, "bray", "Bob Ray"},  // the list's alias before the BBS name
        {Lookup::Internet, true, "bob ray", "bray"},
        {Lookup::Bbs, true, "zed", std::nullopt},  // not the list's name, not a BBS alias
        {Lookup::Bbs, false, "zed", "zed"},        // the BBS name when aliases are off
        {Lookup::Bbs, true, "zedbbs", "zed"},
        {Lookup::Bbs, true, "Zed Q", std::nullopt},
        {Lookup::Bbs, true, "\xe9mile eno", std::nullopt},
        {Lookup::Bbs, true, "\xc9MILE ENO", "\xc9mile Eno"},
        {Lookup::Bbs, true, "emile", "\xc9mile Eno"},
        {Lookup::Bbs, true, "nul name", "Nul Name"},
        {Lookup::Bbs, true, "nn", std::nullopt},
        {Lookup::Bbs, true, kPad, "Pad Name"},
        {Lookup::Bbs, true, "tu", "Tail User"},
        {Lookup::Bbs, true, kLongName, kLongName},
        {Lookup::Internet, true, kLongName, kLongName},
        {Lookup::Bbs, true, "john.smith", std::nullopt},  // dots are no blanks to the lookups
        {Lookup::Bbs, true, "john  smith", std::nullopt},
        {Lookup::Bbs, true, " john smith", std::nullopt},
        {Lookup::Internet, true, "alias only", "aonly"},
        {Lookup::Bbs, true, "AONLY", "Alias Only"},
        {Lookup::Bbs, true, "other", "John Smith"},
        {Lookup::Bbs, true, "b1", "Board One"},
        {Lookup::Bbs, true, "board one", "Board One"},
        {Lookup::Bbs, true, "bbsjs", "John Smith"},
        {Lookup::Bbs, true, "cased", "Cased User"},
        {Lookup::Bbs, true, "cased user", "Cased User"},
        {Lookup::Bbs, true, "sysop", std::nullopt},
        {Lookup::Bbs, false, "sysop", "Sysop"},
        {Lookup::Bbs, false, "b1", std::nullopt},
        {Lookup::Bbs, true, "last board", "Last Board"},
        {Lookup::Internet, true, "board one", "b1"},
        {Lookup::Internet, false, "board one", "Board One"},
        {Lookup::Internet, true, "B1", "b1"},
        {Lookup::Internet, true, "last board", "lb"},
        {Lookup::Internet, true, "lb", "lb"},
        {Lookup::Internet, true, "cased user", std::nullopt},  // no 240-byte step starts there
        {Lookup::Internet, true, "sysop", std::nullopt},
        {Lookup::Internet, true, "nobody here", std::nullopt},
        {Lookup::Bbs, true, "", std::nullopt},
        {Lookup::Internet, true, "", std::nullopt},
        // A key is compared up to its zero byte; a blank after it still
        // makes the key a full name.
        {Lookup::Bbs, true, "al\0xyz"s, "Ann Lee "},
        {Lookup::Bbs, true, "Zed\0 q"s, "Zed"},
        {Lookup::Internet, true, "Zed\0 q"s, "Zed"},
        {Lookup::Bbs, true, "\0 x"s, std::nullopt},       // meets the empty name of ", ghost"
        {Lookup::Internet, true, "\0 x"s, "ghost"},
    };
    return cases;
}

std::optional<std::string> Ask(RunState& run, const UserDirectory& users, const Case& c) {
    run.settings.UseBBSAlias = c.use_alias;
    return c.which == Lookup::Bbs ? LookupBbsName(run.settings, users, c.key)
                                  : LookupInternetName(run.settings, users, c.key);
}

std::string Describe(const Case& c) {
    std::string key;
    for (char ch : c.key) key += ch == '\0' ? std::string("\\0") : std::string(1, ch);
    return (c.which == Lookup::Bbs ? "bbs \"" : "internet \"") + key + "\" alias " +
           (c.use_alias ? "on" : "off");
}

TEST(UserDirectoryLookups, EachAnswerIsPinned) {
    ScratchFolder folder;
    RunState run;
    WriteSources(folder, run);
    const std::vector<Case>& cases = Cases();

    for (const Case& c : cases) EXPECT_EQ(Ask(run, UserDirectory{}, c), c.want) << Describe(c);

    UserDirectory forward;
    for (const Case& c : cases) EXPECT_EQ(Ask(run, forward, c), c.want) << "forward " << Describe(c);
    UserDirectory backward;
    for (auto c = cases.rbegin(); c != cases.rend(); ++c)
        EXPECT_EQ(Ask(run, backward, *c), c->want) << "backward " << Describe(*c);
    EXPECT_EQ(forward.cache.files_read, 3u);
    EXPECT_EQ(backward.cache.files_read, 3u);
}

// Whatever a lookup will ask, the sources are read once: lookups of each
// kind asked only after the files are gone get the answers they would
// have got before.
TEST(UserDirectoryLookups, LaterKindsOfLookupNeedNoFile) {
    ScratchFolder folder;
    RunState run;
    WriteSources(folder, run);
    UserDirectory users;
    // One lookup that reaches every source, then the files go.
    run.settings.UseBBSAlias = true;
    EXPECT_EQ(LookupBbsName(run.settings, users, "nobody here"), std::nullopt);
    EXPECT_EQ(users.cache.files_read, 3u);
    std::filesystem::remove(folder.dir() + "UserFile");
    std::filesystem::remove(folder.dir() + "Aliases");
    std::filesystem::remove(folder.dir() + "User.BBS");

    ::testing::internal::CaptureStderr();
    for (const Case& c : Cases()) EXPECT_EQ(Ask(run, users, c), c.want) << Describe(c);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(users.cache.files_read, 3u);
}

// Search B steps through records of 180 bytes in steps of 240, so it reads
// most of its records from inside the records the BBS wrote: a name field
// that starts past a name's end is empty, an alias field may start within
// a long alias or the next record's name. The first record with an empty
// name answers a key that is compared as empty, the ones after it never
// do; a record both searches meet gives both the same answer.
TEST(UserDirectoryLookups, SearchBReadsBetweenTheRecords) {
    ScratchFolder folder;
    RunState run;
    std::string bbs;
    bbs += BbsRecord("Zero Rec", "zero", 180, 9);                             // 0: both read it
    bbs += BbsRecord(std::string(60, 'o') + "mid", "one", 180, 9);            // B at 240: "mid", empty
    bbs += BbsRecord("Two Rec", "two", 180, 9);                               // B at 480: empty, empty
    bbs += BbsRecord("Three Rec", "three", 180, 9);                           // 540
    bbs += BbsRecord("Four Rec", "four", 180, 9);                             // 720: both read it
    bbs += BbsRecord("Five Rec", std::string(60, 'x') + "hidden", 180, 9);    // B at 960: empty, "hidden"
    WriteBytes(folder.dir() + "User.BBS", bbs);
    AddSource(run, UserSourceType::BbsUserFile, folder.dir() + "User.BBS");

    const std::vector<Case> cases = {
        {Lookup::Internet, true, "hidden", "hidden"},
        {Lookup::Internet, false, "MID", "mid"},
        {Lookup::Internet, true, "mid", std::nullopt},
        {Lookup::Bbs, true, "hidden", std::nullopt},       // search A never reads it
        {Lookup::Bbs, false, "mid", std::nullopt},
        {Lookup::Internet, true, "\0 x"s, std::nullopt},  // the first empty name, at 480: no alias
        {Lookup::Internet, false, "\0 x"s, std::nullopt},
        {Lookup::Bbs, false, "\0 x"s, std::nullopt},      // search A meets no empty name
        {Lookup::Internet, true, "zero rec", "zero"},
        {Lookup::Internet, true, "four rec", "four"},
        {Lookup::Internet, true, "FOUR", "four"},
        {Lookup::Bbs, true, "four", "Four Rec"},
        {Lookup::Internet, true, "five rec", std::nullopt},
        {Lookup::Internet, true, "three rec", std::nullopt},
        {Lookup::Bbs, true, "three rec", "Three Rec"},
        {Lookup::Bbs, true, "five", std::nullopt},
    };
    UserDirectory kept;
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(run, UserDirectory{}, c), c.want) << Describe(c);
        EXPECT_EQ(Ask(run, kept, c), c.want) << "kept " << Describe(c);
    }
}

}  // namespace
}  // namespace tollpost
