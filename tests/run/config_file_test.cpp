// The configuration reader: both splitters, keyword matching, the effect of
// single lines (with their messages and exit codes) and the own address.
#include "gateway/run/config_file.h"
#include "gateway/msgbase/message_header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/common/work_buffers.h"
#include "tests/support/scratch_folder.h"

namespace tollpost {
namespace {

using Tokens = std::vector<std::string>;

Tokens Split(void (*splitter)(const char*, ConfigTokens&), const std::string& line) {
    auto t = std::make_unique<ConfigTokens>();
    splitter(line.c_str(), *t);
    return Tokens(t->items, t->items + t->count);
}

TEST(ConfigFile, ValueSplitter) {
    const struct {
        const char* line;
        Tokens tokens;
    } cases[] = {
        {"", {""}},
        {"ServerI", {"ServerI"}},
        {"Text Width = 60", {"TextWidth", "60"}},
        {"MyOrg = Fido, Net", {"MyOrg", "Fido", "Net"}},
        {"MyOrg = A=B", {"MyOrg", "A", "B"}},
        {"Key = v w , x", {"Key", "v w ", "x"}},
        {"a==b", {"a", "", "b"}},
        {"K=", {"K", ""}},
        {"=x", {"", "x"}},
        {"EmailA = d:\\msg\\email $", {"EmailA", "d:\\msg\\email $"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(SplitValues, c.line), c.tokens) << c.line;
}

TEST(ConfigFile, FieldSplitter) {
    const struct {
        const char* line;
        Tokens tokens;
    } cases[] = {
        {"Scan=x d:\\a\\ z", {"Scan", "x", "d:\\a\\", "z"}},
        {"Scan x d:\\a\\ $", {"Scan", "x", "d:\\a\\", "$"}},
        {"Scan = x d z", {"Scan", "=", "x", "d", "z"}},
        {"Scanner=x", {"Scanner", "x"}},
        {"Accept", {"Accept"}},
        {"==Accept a", {"Accept", "a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Split(SplitFields, c.line), c.tokens) << c.line;
}

TEST(ConfigFile, SplitterChoiceAndTokenLimit) {
    EXPECT_EQ(Split(SplitConfigLine, "accept a b $"), (Tokens{"accept", "a", "b", "$"}));
    EXPECT_EQ(Split(SplitConfigLine, "SCANNER a,b"), (Tokens{"SCANNER", "a,b"}));
    EXPECT_EQ(Split(SplitConfigLine, "Sca=x y"), (Tokens{"Sca", "x y"}));

    std::string values = "K", fields = "Scan";
    for (int i = 0; i < 50; ++i) values += ",v", fields += " f";
    Tokens v = Split(SplitValues, values), f = Split(SplitFields, fields);
    EXPECT_EQ(v.size(), kMaxTokens);
    EXPECT_EQ(v.back(), "v");
    EXPECT_EQ(f.size(), kMaxTokens);

    std::string huge = "K=" + std::string(3 * kTokenBufferSize, 'x');
    Tokens h = Split(SplitValues, huge);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_LT(h[1].size(), kTokenBufferSize);
}

TEST(ConfigFile, KeywordMatching) {
    const struct {
        const char* token;
        Keyword keyword;
    } cases[] = {
        {"ServerI", Keyword::ServerI}, {"serveri", Keyword::ServerI}, {"ServerInbox", Keyword::ServerI},
        {"ServerO", Keyword::ServerO}, {"Server", Keyword::None}, {"TextW", Keyword::TextWidth},
        {"TextWrap", Keyword::TextWidth}, {"Tex", Keyword::None}, {"Scanner", Keyword::Scan},
        {"Sca", Keyword::None}, {"MyA", Keyword::MyA}, {"MyAddress", Keyword::MyA},
        {"MYORG", Keyword::MyOrg}, {"My", Keyword::None}, {"UseBBS", Keyword::None},
        {"UseBBSA", Keyword::UseBBSAlias}, {"UseTimeX", Keyword::UseTime},
        {"NoOutboundK", Keyword::NoOutboundKludges}, {"NoOutboundS", Keyword::NoOutboundSeenbys},
        {"NoOutbound", Keyword::None}, {"NoLocal", Keyword::None}, {"NoLocalF", Keyword::NoLocalFlag},
        {"Max2UserB", Keyword::Max2UserBBS}, {"Max2User", Keyword::None}, {"SendIt", Keyword::Send},
        {"LogFile", Keyword::LogF}, {"skipb", Keyword::SkipB}, {"MailSty", Keyword::MailStyle},
        {"AliasFile", Keyword::AliasF}, {"Accepting", Keyword::Accept}, {"", Keyword::None},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchKeyword(c.token), c.keyword) << c.token;
}

TEST(ConfigFile, ReadDecimal) {
    EXPECT_EQ(ReadDecimal("60"), 60);
    EXPECT_EQ(ReadDecimal(" \t-12x"), -12);
    EXPECT_EQ(ReadDecimal("+7"), 7);
    EXPECT_EQ(ReadDecimal("abc"), 0);
    EXPECT_EQ(ReadDecimal(""), 0);
    EXPECT_EQ(ReadDecimal("99999999999999999999"), 2147483647);
}

TEST(ConfigFile, OwnAddress) {
    const struct {
        const char* text;
        std::uint16_t zone, net, node, point;
    } cases[] = {
        {"2:250/42.7", 2, 250, 42, 7}, {"2:250/42", 2, 250, 42, 0}, {"1:-1/-1", 1, 65535, 65535, 0},
        {"1:2/0.5", 1, 2, 0, 5},       {"42", 0, 0, 42, 0},          {"", 0, 0, 0, 0},
        {"3:x/y", 3, 0, 0, 0},
    };
    for (const auto& c : cases) {
        FidoAddress a = ReadFidoAddress(c.text);
        EXPECT_EQ(a.zone, c.zone) << c.text;
        EXPECT_EQ(a.net, c.net) << c.text;
        EXPECT_EQ(a.node, c.node) << c.text;
        EXPECT_EQ(a.point, c.point) << c.text;
    }
}

// Lines applied to fresh default settings in a folder that holds an area
// directory, a Squish area "email", a JAM area "jam" and a user list.
class ConfigLines : public testing::Test {
protected:
    void SetUp() override {
        scratch_ = std::make_unique<tollpost_test::ScratchFolder>("tollpost-config");
        ASSERT_FALSE(scratch_->path().empty());
        dir_ = scratch_->path();
        Touch(dir_ + "/EMAIL.SQI");
        Touch(dir_ + "/Jam.Jhr");
        Touch(dir_ + "/userfile");
        Touch(dir_ + "/alias.txt");
        run_ = std::make_unique<RunState>();
        SetDefaults(run_->settings);
        ASSERT_TRUE(ReserveAreaRoom(run_->buffers.ScanList, 4));
        ASSERT_TRUE(ReserveAreaRoom(run_->buffers.AcceptList, 4));
    }
    void TearDown() override { scratch_.reset(); }

    static void Touch(const std::string& path) { std::fclose(std::fopen(path.c_str(), "w")); }

    // Applies the lines (with @ for the folder) until one ends the run;
    // returns that exit code or 0, and the text printed on standard error.
    int Apply(const std::vector<std::string>& lines, std::string* errors) {
        testing::internal::CaptureStderr();
        int rc = 0;
        for (std::string line : lines) {
            for (std::size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, dir_);
            line += "\n";
            std::vector<char> text(line.begin(), line.end());
            text.push_back('\0');
            if ((rc = ApplyConfigLine(*run_, text.data())) != 0) break;
        }
        *errors = testing::internal::GetCapturedStderr();
        for (std::size_t at; (at = errors->find(dir_)) != std::string::npos;) errors->replace(at, dir_.size(), "@");
        return rc;
    }

    std::unique_ptr<tollpost_test::ScratchFolder> scratch_;
    std::string dir_;
    std::unique_ptr<RunState> run_;
};

TEST_F(ConfigLines, Effects) {
    using Check = std::function<void(const RunState&)>;
    const struct {
        std::vector<std::string> lines;
        Check check;
        int rc;
        std::string errors;
    } cases[] = {
        {{"; comment", "# comment", "", "  "}, [](const RunState& r) {
             EXPECT_EQ(r.settings.TextWidth, 70);
             EXPECT_STREQ(r.settings.MyOrg.c_str(), "Fidonet");
         }, 0, ""},
        {{"Text Width = 60"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 60); }, 0, ""},
        {{"TextWidth = 81"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 70); }, 0, ""},
        {{"TextWidth = 39"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 70); }, 0, ""},
        {{"TextWidth = abc"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 70); }, 0, ""},
        {{"TextWrap = 80"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 80); }, 0, ""},
        {{"Tex = 50"}, [](const RunState& r) { EXPECT_EQ(r.settings.TextWidth, 70); }, 0, ""},
        {{" UseTime"}, [](const RunState& r) { EXPECT_FALSE(r.settings.UseTime); }, 0, ""},
        {{"\tUseTime = no"}, [](const RunState& r) { EXPECT_TRUE(r.settings.UseTime); }, 0, ""},
        {{"MyOrg = Fido, Net"}, [](const RunState& r) { EXPECT_STREQ(r.settings.MyOrg.c_str(), "Fido Net"); }, 0, ""},
        {{"MyOrg = A=B"}, [](const RunState& r) { EXPECT_STREQ(r.settings.MyOrg.c_str(), "A B"); }, 0, ""},
        {{"MyOrg"}, [](const RunState& r) { EXPECT_STREQ(r.settings.MyOrg.c_str(), "Fidonet"); }, 0, ""},
        {{"MyOrg = " + std::string(200, 'o')}, [](const RunState& r) {
             EXPECT_EQ(r.settings.MyOrg.size(), 127u);
         }, 0, ""},
        {{"MyDom = bbs.example", "MyA = 2:250/42.7"}, [](const RunState& r) {
             EXPECT_STREQ(r.settings.MyDom.c_str(), "bbs.example");
             EXPECT_STREQ(r.settings.MyA.c_str(), "2:250/42.7");
         }, 0, ""},
        {{"UseBBSAlias = Yes"}, [](const RunState& r) { EXPECT_TRUE(r.settings.UseBBSAlias); }, 0, ""},
        {{"UseBBSAlias = No"}, [](const RunState& r) { EXPECT_FALSE(r.settings.UseBBSAlias); }, 0, ""},
        {{"MailStyle = u", "MailStyle = Lx", "MailStyle = x"}, [](const RunState& r) {
             EXPECT_TRUE(r.settings.MailStyleU);
             EXPECT_TRUE(r.settings.MailStyleL);
         }, 0, ""},
        {{"Send = queue"}, [](const RunState& r) { EXPECT_EQ(r.settings.Send, SendMode::Queue); }, 0, ""},
        // Mime and Charset: off and CP437 unless asked, whole names only.
        {{"ServerI = @"}, [](const RunState& r) {
             EXPECT_FALSE(r.settings.Mime);
             EXPECT_STREQ(r.settings.Charset.c_str(), "CP437");
         }, 0, ""},
        {{"Mime = yes", "Charset = CP866"}, [](const RunState& r) {
             EXPECT_TRUE(r.settings.Mime);
             EXPECT_STREQ(r.settings.Charset.c_str(), "CP866");
         }, 0, ""},
        {{"MIME = Yes", "Mime = no"}, [](const RunState& r) { EXPECT_FALSE(r.settings.Mime); }, 0, ""},
        {{"Mimes = yes", "Mim = yes", "Charsets = CP866"}, [](const RunState& r) {
             EXPECT_FALSE(r.settings.Mime);
             EXPECT_STREQ(r.settings.Charset.c_str(), "CP437");
         }, 0, ""},
        {{"Charset = UTF-8", "Charset = latin-1"}, [](const RunState& r) {
             EXPECT_STREQ(r.settings.Charset.c_str(), "latin-1");
         }, 0, ""},
        {{"Charset = NO-SUCH-SET"}, [](const RunState& r) {
             EXPECT_STREQ(r.settings.Charset.c_str(), "CP437");
         }, 254, "Character set you specified for Charset (NO-SUCH-SET) is not known\n"},
        {{"Charset"}, [](const RunState&) {}, 0, "No value given for Charset; line ignored\n"},
        {{"Send = queue", "Send = x"}, [](const RunState& r) { EXPECT_EQ(r.settings.Send, SendMode::Pipe); }, 0, ""},
        {{"TossB", "BounceB"}, [](const RunState& r) {
             EXPECT_TRUE(r.settings.BounceB);
             EXPECT_FALSE(r.settings.TossB);
         }, 0, ""},
        {{"BounceB", "TossB"}, [](const RunState& r) {
             EXPECT_TRUE(r.settings.TossB);
             EXPECT_FALSE(r.settings.BounceB);
         }, 0, ""},
        {{"IgnoreF", "NoLocalFlag", "NoOutboundKludges", "HideA", "SkipB"}, [](const RunState& r) {
             EXPECT_TRUE(r.settings.IgnoreF);
             EXPECT_TRUE(r.settings.NoLocalFlag);
             EXPECT_TRUE(r.settings.NoOutboundKludges);
             EXPECT_EQ(r.settings.KeepA, HeaderLines::Hide);
             EXPECT_EQ(r.settings.KeepB, HeaderLines::Skip);
         }, 0, ""},
        {{"ServerI = @", "ServerO = @/", "FileA = @", "LogF = @"}, [this](const RunState& r) {
             EXPECT_EQ(r.settings.ServerI.view(), dir_ + "/");
             EXPECT_EQ(r.settings.ServerO.view(), dir_ + "/");
             EXPECT_EQ(r.settings.FileA.view(), dir_ + "/");
             EXPECT_EQ(r.settings.LogF.view(), dir_ + "/Tollpost.Log");
         }, 0, ""},
        {{"ServerI ="}, [](const RunState& r) { EXPECT_STREQ(r.settings.ServerI.c_str(), ""); }, 0, ""},
        {{"ServerI"}, [](const RunState& r) {
             EXPECT_STREQ(r.settings.ServerI.c_str(), "c:\\tcpip\\umail\\server\\inbox\\");
         }, 0, "No value given for ServerI; line ignored\n"},
        {{"ServerI = @/none"}, nullptr, 254, "Directory you specified for ServerI (@/none/) does not exist\n"},
        {{"Server I = @\\none"}, nullptr, 254, "Directory you specified for ServerI (@\\none\\) does not exist\n"},
        {{"ServerI = @/" + std::string(300, 'd')}, nullptr, 254,
         "Path you specified for ServerI (@/" + std::string(300, 'd') + "/) is too long\n"},
        {{"EmailA = @/email $"}, [this](const RunState& r) {
             EXPECT_EQ(r.settings.EmailA.path.view(), dir_ + "/email");
             EXPECT_EQ(r.settings.EmailA.kind, kAreaKindSquish);
         }, 0, ""},
        {{"BadA = @"}, [this](const RunState& r) {
             EXPECT_EQ(r.settings.BadA.path.view(), dir_ + "/");
             EXPECT_EQ(r.settings.BadA.kind, kAreaKindMsg);
         }, 0, ""},
        {{"BadA = @/bad $"}, nullptr, 254, "Squish Area you specified for BadA (@/bad) does not exist\n"},
        // A JAM area: its path followed by " !", found by its .jhr file.
        {{"EmailA = @/jam !", "BadA = @/JAM!"}, [this](const RunState& r) {
             EXPECT_EQ(r.settings.EmailA.path.view(), dir_ + "/jam");
             EXPECT_EQ(r.settings.EmailA.kind, kAreaKindJam);
             EXPECT_EQ(r.settings.BadA.path.view(), dir_ + "/JAM");
             EXPECT_EQ(r.settings.BadA.kind, kAreaKindJam);
         }, 0, ""},
        {{"EmailA = @/jam $ !"}, [](const RunState& r) { EXPECT_EQ(r.settings.EmailA.kind, kAreaKindSquish); },
         254, "Squish Area you specified for EmailA (@/jam) does not exist\n"},
        {{"BadA = @/email !"}, nullptr, 254, "JAM Area you specified for BadA (@/email) does not exist\n"},
        {{"Scan x @/jam !jam", "Accept y.org @/jam !"}, [this](const RunState& r) {
             ASSERT_EQ(r.buffers.ScanList.records.size(), 1u);
             EXPECT_EQ(r.buffers.ScanList.records[0].path.view(), dir_ + "/jam");
             EXPECT_EQ(r.buffers.ScanList.records[0].kind, kAreaKindJam);
             ASSERT_EQ(r.buffers.AcceptList.records.size(), 1u);
             EXPECT_EQ(r.buffers.AcceptList.records[0].kind, kAreaKindJam);
         }, 0, ""},
        {{"Accept y.org @/email !"}, nullptr, 254, "JAM Area you specified for Accept (@/email) does not exist\n"},
        {{"Scanner=x @ z", "Accept outside.org @/email $"}, [this](const RunState& r) {
             ASSERT_EQ(r.buffers.ScanList.records.size(), 1u);
             EXPECT_STREQ(r.buffers.ScanList.records[0].name.c_str(), "x");
             EXPECT_EQ(r.buffers.ScanList.records[0].path.view(), dir_ + "/");
             EXPECT_EQ(r.buffers.ScanList.records[0].kind, kAreaKindMsg);
             ASSERT_EQ(r.buffers.AcceptList.records.size(), 1u);
             EXPECT_EQ(r.buffers.AcceptList.records[0].path.view(), dir_ + "/email");
             EXPECT_EQ(r.buffers.AcceptList.records[0].kind, kAreaKindSquish);
         }, 0, ""},
        {{"Sca=x @ z"}, [](const RunState& r) { EXPECT_TRUE(r.buffers.ScanList.records.empty()); }, 0, ""},
        {{"Scan x @"}, [](const RunState& r) { EXPECT_TRUE(r.buffers.ScanList.records.empty()); }, 0,
         "Scan needs a name, a path and a kind; line ignored\n"},
        {{"Scan = x @ z"}, nullptr, 254, "Directory you specified for Scan (x/) does not exist\n"},
        {{"UserF = @", "AliasF = @/alias.txt", "UserF = @/", "Max2UserBBS = @"}, [this](const RunState& r) {
             const UserSources& u = r.settings.Users;
             ASSERT_EQ(u.count, 3u);
             EXPECT_EQ(u.entries[0].type, UserSourceType::UserList);
             EXPECT_EQ(u.entries[0].path.view(), dir_ + "/UserFile");
             EXPECT_EQ(u.entries[1].type, UserSourceType::AliasFile);
             EXPECT_EQ(u.entries[1].path.view(), dir_ + "/alias.txt");
             EXPECT_EQ(u.entries[2].type, UserSourceType::UserList);
             EXPECT_EQ(r.settings.UserIndexDir.view(), dir_ + "/");
             EXPECT_EQ(r.settings.BbsIndexDir.view(), dir_ + "/");
         }, 254, "File you specified for Max2UserBBS (@/User.BBS) does not exist\n"},
        {{"AliasF = @/alias.txt", "AliasF = @/userfile", "AliasF = @/alias.txt", "AliasF = @/alias.txt",
          "AliasF = @/alias.txt", "AliasF = @/alias.txt", "AliasF = @/alias.txt", "AliasF = @/alias.txt",
          "AliasF = @/alias.txt", "AliasF = @/alias.txt", "AliasF = @/userfile"},
         [this](const RunState& r) {
             EXPECT_EQ(r.settings.Users.count, kMaxUserSources);
             EXPECT_EQ(r.settings.Users.entries[1].path.view(), dir_ + "/userfile");
             EXPECT_EQ(r.settings.Users.entries[9].path.view(), dir_ + "/alias.txt");
         }, 0, "Too many user sources; AliasF (@/userfile) ignored\n"},
    };
    for (const auto& c : cases) {
        std::string errors;
        EXPECT_EQ(Apply(c.lines, &errors), c.rc) << c.lines[0];
        EXPECT_EQ(errors, c.errors) << c.lines[0];
        if (c.check) c.check(*run_);
        TearDown();  // each case starts from a fresh folder and fresh settings
        SetUp();
    }
}

TEST_F(ConfigLines, DefaultAreaRecords) {
    std::string errors;
    ASSERT_EQ(Apply({"MyDom = bbs.example", "Accept a.org @ 1"}, &errors), 0);
    ASSERT_TRUE(FillDefaultAreas(*run_));
    const AreaList& scan = run_->buffers.ScanList;
    ASSERT_EQ(scan.records.size(), 1u);
    EXPECT_STREQ(scan.records[0].name.c_str(), "bbs.example");
    EXPECT_STREQ(scan.records[0].path.c_str(), "c:\\Max\\Email");
    EXPECT_EQ(scan.records[0].kind, kAreaKindSquish);
    ASSERT_EQ(run_->buffers.AcceptList.records.size(), 1u);
    EXPECT_STREQ(run_->buffers.AcceptList.records[0].name.c_str(), "a.org");
}

}  // namespace
}  // namespace tollpost
