// The configuration file (see config_file.h).
#include "gateway/run/config_file.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "gateway/common/text_utils.h"
#include "gateway/common/work_buffers.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/path.h"

namespace tollpost {

namespace {

// What a keyword takes, which decides whether a line without values is a fault.
enum class ValueKind { None, Needed, Optional };

struct KeywordEntry {
    const char* name;
    std::size_t match;  // characters compared
    Keyword keyword;
    ValueKind value;
    bool whole = false;  // the token must be the whole name, not more
};

// In matching order: the first match wins.
constexpr KeywordEntry kKeywords[] = {
    {"ServerI", 7, Keyword::ServerI, ValueKind::Needed},
    {"ServerO", 7, Keyword::ServerO, ValueKind::Needed},
    {"UseBBSAlias", 7, Keyword::UseBBSAlias, ValueKind::Needed},
    {"MailStyle", 7, Keyword::MailStyle, ValueKind::Needed},
    {"TextWidth", 5, Keyword::TextWidth, ValueKind::Needed},
    {"LogF", 4, Keyword::LogF, ValueKind::Needed},
    {"UserF", 5, Keyword::UserF, ValueKind::Needed},
    {"Max2UserBBS", 9, Keyword::Max2UserBBS, ValueKind::Needed},
    {"AliasF", 6, Keyword::AliasF, ValueKind::Needed},
    {"Scan", 4, Keyword::Scan, ValueKind::Optional},  // its fields are checked with the line
    {"Accept", 6, Keyword::Accept, ValueKind::Optional},
    {"BadA", 4, Keyword::BadA, ValueKind::Needed},
    {"EmailA", 6, Keyword::EmailA, ValueKind::Needed},
    {"FileA", 5, Keyword::FileA, ValueKind::Needed},
    {"MyOrg", 5, Keyword::MyOrg, ValueKind::Optional},  // no values: left as it is
    {"MyDom", 5, Keyword::MyDom, ValueKind::Needed},
    {"MyA", 3, Keyword::MyA, ValueKind::Needed},
    {"IgnoreF", 7, Keyword::IgnoreF, ValueKind::None},
    {"UseTime", 7, Keyword::UseTime, ValueKind::None},
    {"TossB", 5, Keyword::TossB, ValueKind::None},
    {"BounceB", 7, Keyword::BounceB, ValueKind::None},
    {"NoLocalFlag", 8, Keyword::NoLocalFlag, ValueKind::None},
    {"NoOutboundKludges", 11, Keyword::NoOutboundKludges, ValueKind::None},
    {"NoOutboundSeenbys", 11, Keyword::NoOutboundSeenbys, ValueKind::None},
    {"KeepA", 5, Keyword::KeepA, ValueKind::None},
    {"HideA", 5, Keyword::HideA, ValueKind::None},
    {"KeepB", 5, Keyword::KeepB, ValueKind::None},
    {"HideB", 5, Keyword::HideB, ValueKind::None},
    {"SkipB", 5, Keyword::SkipB, ValueKind::None},
    {"Send", 4, Keyword::Send, ValueKind::Needed},
    {"Mime", 4, Keyword::Mime, ValueKind::Needed, true},
    {"Charset", 7, Keyword::Charset, ValueKind::Needed, true},
    {"RetryDays", 9, Keyword::RetryDays, ValueKind::Needed, true},
    {"ThreadDays", 10, Keyword::ThreadDays, ValueKind::Needed, true},
};

// The longest RetryDays taken: ten years.
constexpr int kRetryDaysMax = 3650;
// The longest ThreadDays taken: a hundred years.
constexpr int kThreadDaysMax = 36500;

const KeywordEntry* FindEntry(const char* token) {
    std::string_view t(token);
    for (const KeywordEntry& e : kKeywords)
        if (t.size() >= e.match && (!e.whole || t.size() == e.match) &&
            platform::EqualNoCase(t.substr(0, e.match), std::string_view(e.name, e.match)))
            return &e;
    return nullptr;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The first letter of a value, lower case: "y" of "Yes", "q" of "Queue".
char FirstLetter(const char* value) { return platform::LowerAscii(value[0]); }

// --- messages and checks; each returns 0 or the exit code -----------------

int PathTooLong(const char* token0, std::string_view value) {
    Complain("Path you specified for %s (%s) is too long\n", token0, std::string(value).c_str());
    return kExitBadPath;
}

template <std::size_t N>
int StorePath(FixedText<N>& field, std::string_view value, const char* token0) {
    if (!FixedText<N>::Fits(value)) return PathTooLong(token0, value);
    field.Assign(value);
    return 0;
}

int CheckDirectory(const char* token0, const std::string& dir) {
    if (dir.empty()) return 0;
    if (platform::PathExists(platform::WithoutTrailingSeparator(dir))) return 0;
    Complain("Directory you specified for %s (%s) does not exist\n", token0, dir.c_str());
    return kExitBadPath;
}

int CheckFile(const char* token0, const std::string& path) {
    if (platform::PathExists(path)) return 0;
    Complain("File you specified for %s (%s) does not exist\n", token0, path.c_str());
    return kExitBadPath;
}

int CheckSquishArea(const char* token0, const std::string& base) {
    if (platform::PathExists(base + ".SQI")) return 0;
    Complain("Squish Area you specified for %s (%s) does not exist\n", token0, base.c_str());
    return kExitBadPath;
}

int CheckJamArea(const char* token0, const std::string& base) {
    if (platform::PathExists(base + ".JHR")) return 0;
    Complain("JAM Area you specified for %s (%s) does not exist\n", token0, base.c_str());
    return kExitBadPath;
}

// A directory setting: the value with its separator, then checked.
template <std::size_t N>
int SetDirectory(FixedText<N>& field, const char* token0, const char* value) {
    std::string dir = platform::WithTrailingSeparator(value);
    if (int rc = StorePath(field, dir, token0)) return rc;
    return CheckDirectory(token0, dir);
}

// UserF, Max2UserBBS, AliasF: the source's file is checked, then listed.
int AddUserSource(Settings& s, UserSourceType type, const char* token0, const std::string& path) {
    if (!FixedText<256>::Fits(path)) return PathTooLong(token0, path);
    if (int rc = CheckFile(token0, path)) return rc;
    if (s.Users.count >= kMaxUserSources) {
        Complain("Too many user sources; %s (%s) ignored\n", token0, path.c_str());
        return 0;
    }
    UserSource& entry = s.Users.entries[s.Users.count++];
    entry.type = type;
    entry.path.Assign(path);  // each entry keeps the path of its own line
    return 0;
}

template <std::size_t N>
int AddIndexedSource(Settings& s, FixedText<N>& indexDir, UserSourceType type, const char* token0,
                     const char* value, const char* fileName) {
    std::string dir = platform::WithTrailingSeparator(value);
    if (int rc = StorePath(indexDir, dir, token0)) return rc;
    if (int rc = CheckDirectory(token0, dir)) return rc;
    return AddUserSource(s, type, token0, dir + fileName);
}

// Scan and Accept lines: name, path and kind ("$..." for a Squish area,
// "!..." for a JAM area).
int AddAreaLine(AreaList& list, const ConfigTokens& t) {
    const char* token0 = t.items[0];
    AreaSpec area;
    area.name.Assign(t.items[1]);  // a name is text: cut to fit
    std::string path = t.items[2];
    if (t.items[3][0] == '$') {
        area.kind = kAreaKindSquish;
        if (int rc = StorePath(area.path, path, token0)) return rc;
        if (int rc = CheckSquishArea(token0, path)) return rc;
    } else if (t.items[3][0] == '!') {
        area.kind = kAreaKindJam;
        if (int rc = StorePath(area.path, path, token0)) return rc;
        if (int rc = CheckJamArea(token0, path)) return rc;
    } else {
        area.kind = kAreaKindMsg;
        path = platform::WithTrailingSeparator(path);
        if (int rc = StorePath(area.path, path, token0)) return rc;
        if (int rc = CheckDirectory(token0, path)) return rc;
    }
    if (!AppendArea(list, area)) {
        Complain("%s", kOutOfMemoryMessage);
        return kExitOutOfMemory;
    }
    return 0;
}

// BadA and EmailA: "path $" is a Squish area, "path !" (with no "$") a JAM
// area, anything else a directory.
int SetAreaValue(AreaSetting& area, const char* token0, const char* value) {
    std::string path = value;
    std::size_t dollar = path.find('$');
    std::size_t bang = dollar == std::string::npos ? path.find('!') : std::string::npos;
    if (dollar != std::string::npos || bang != std::string::npos) {
        path.erase(dollar != std::string::npos ? dollar : bang);
        while (!path.empty() && path.back() == ' ') path.pop_back();
        if (int rc = StorePath(area.path, path, token0)) return rc;
        if (dollar != std::string::npos) {
            area.kind = kAreaKindSquish;
            return CheckSquishArea(token0, path);
        }
        area.kind = kAreaKindJam;
        return CheckJamArea(token0, path);
    }
    path = platform::WithTrailingSeparator(path);
    if (int rc = StorePath(area.path, path, token0)) return rc;
    area.kind = kAreaKindMsg;
    return CheckDirectory(token0, path);
}

// A count of days from 0 to `max` into *days; any other value is named on
// standard error and *days keeps what it held.
void ReadDays(const char* token0, const char* value, int max, int* days) {
    int read = ReadDecimal(value);
    if (value[0] < '0' || value[0] > '9' || read > max) {
        Complain("Number of days you specified for %s (%s) is not 0 to %d; %d is used\n", token0, value, max,
                 *days);
        return;
    }
    *days = read;
}

int Apply(RunState& run, Keyword keyword, const ConfigTokens& t) {
    Settings& s = run.settings;
    const char* token0 = t.items[0];
    const char* value = t.count > 1 ? t.items[1] : "";
    switch (keyword) {
        case Keyword::None:
            return 0;
        case Keyword::ServerI:
            return SetDirectory(s.ServerI, token0, value);
        case Keyword::ServerO:
            return SetDirectory(s.ServerO, token0, value);
        case Keyword::UseBBSAlias:
            if (FirstLetter(value) == 'n') s.UseBBSAlias = false;
            return 0;
        case Keyword::MailStyle:
            if (FirstLetter(value) == 'u') s.MailStyleU = true;
            else if (FirstLetter(value) == 'l') s.MailStyleL = true;
            return 0;
        case Keyword::TextWidth: {
            int width = ReadDecimal(value);
            s.TextWidth = (width < 40 || width > 80) ? 70 : width;
            return 0;
        }
        case Keyword::LogF: {
            std::string dir = platform::WithTrailingSeparator(value);
            if (int rc = CheckDirectory(token0, dir)) return rc;
            return StorePath(s.LogF, dir + "Tollpost.Log", token0);
        }
        case Keyword::UserF:
            return AddIndexedSource(s, s.UserIndexDir, UserSourceType::UserList, token0, value, "UserFile");
        case Keyword::Max2UserBBS:
            return AddIndexedSource(s, s.BbsIndexDir, UserSourceType::BbsUserFile, token0, value, "User.BBS");
        case Keyword::AliasF:
            return AddUserSource(s, UserSourceType::AliasFile, token0, value);
        case Keyword::Scan:
        case Keyword::Accept:
            if (t.count < 4) {
                Complain("%s needs a name, a path and a kind; line ignored\n", token0);
                return 0;
            }
            return AddAreaLine(keyword == Keyword::Scan ? run.buffers.ScanList : run.buffers.AcceptList, t);
        case Keyword::BadA: {
            int rc = SetAreaValue(s.BadA, token0, value);
            if (rc == 0) s.BadAGiven = true;
            return rc;
        }
        case Keyword::EmailA:
            return SetAreaValue(s.EmailA, token0, value);
        case Keyword::FileA:
            return SetDirectory(s.FileA, token0, value);
        case Keyword::MyOrg:
            if (t.count > 1) {
                s.MyOrg.Assign(t.items[1]);
                for (std::size_t i = 2; i < t.count; ++i) {
                    s.MyOrg.Append(" ");
                    s.MyOrg.Append(t.items[i]);
                }
            }
            return 0;
        case Keyword::MyDom:
            s.MyDom.Assign(value);
            return 0;
        case Keyword::MyA:
            s.MyA.Assign(value);
            return 0;
        case Keyword::IgnoreF: s.IgnoreF = true; return 0;
        case Keyword::UseTime: s.UseTime = true; return 0;
        case Keyword::TossB: s.TossB = true; s.BounceB = false; return 0;
        case Keyword::BounceB: s.BounceB = true; s.TossB = false; return 0;
        case Keyword::NoLocalFlag: s.NoLocalFlag = true; return 0;
        case Keyword::NoOutboundKludges: s.NoOutboundKludges = true; return 0;
        case Keyword::NoOutboundSeenbys: s.NoOutboundSeenbys = true; return 0;
        case Keyword::KeepA: s.KeepA = HeaderLines::Keep; return 0;
        case Keyword::HideA: s.KeepA = HeaderLines::Hide; return 0;
        case Keyword::KeepB: s.KeepB = HeaderLines::Keep; return 0;
        case Keyword::HideB: s.KeepB = HeaderLines::Hide; return 0;
        case Keyword::SkipB: s.KeepB = HeaderLines::Skip; return 0;
        case Keyword::Send:
            s.Send = FirstLetter(value) == 'q' ? SendMode::Queue : SendMode::Pipe;
            return 0;
        case Keyword::Mime:
            s.Mime = FirstLetter(value) == 'y';
            return 0;
        case Keyword::Charset:
            if (!platform::CharsetKnown(value)) {
                Complain("Character set you specified for %s (%s) is not known\n", token0, value);
                return kExitBadPath;
            }
            s.Charset.Assign(value);
            return 0;
        case Keyword::RetryDays:
            ReadDays(token0, value, kRetryDaysMax, &s.RetryDays);
            return 0;
        case Keyword::ThreadDays:
            ReadDays(token0, value, kThreadDaysMax, &s.ThreadDays);
            return 0;
    }
    return 0;
}

// Splitters work on at most this much of a line, which leaves room in the
// token buffer for every token's zero.
constexpr std::size_t kSplitLimit = kTokenBufferSize - kMaxTokens - 1;

}  // namespace

void SplitFields(const char* line, ConfigTokens& t) {
    std::memset(t.buffer, 0, sizeof t.buffer);
    std::size_t n = std::strlen(line);
    if (n > kTokenBufferSize - 1) n = kTokenBufferSize - 1;
    std::memcpy(t.buffer, line, n);

    char* p = t.buffer;
    while (*p == '=' || *p == ' ') ++p;
    t.items[0] = p;
    t.count = 1;
    while (*p != '\0' && *p != '=' && *p != ' ') ++p;
    if (*p != '\0') *p++ = '\0';
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '\0' || t.count == kMaxTokens) break;
        t.items[t.count++] = p;
        while (*p != '\0' && *p != ' ') ++p;
        if (*p != '\0') *p++ = '\0';
    }
    for (std::size_t i = 0; i < t.count; ++i) CollapseBlanks(t.items[i]);
}

void SplitValues(const char* line, ConfigTokens& t) {
    std::size_t used = 0;
    t.items[0] = t.buffer;
    t.count = 1;
    bool keyword = true;
    for (std::size_t i = 0; line[i] != '\0' && i < kSplitLimit; ++i) {
        char c = line[i];
        if (c == ',' || c == '=') {
            if (t.count == kMaxTokens) break;  // the rest of the line is dropped
            t.buffer[used++] = '\0';
            t.items[t.count++] = t.buffer + used;
            keyword = false;
            while (line[i + 1] == ' ') ++i;
            continue;
        }
        if (keyword && c == ' ') continue;
        t.buffer[used++] = c;
    }
    t.buffer[used] = '\0';
}

void SplitConfigLine(const char* line, ConfigTokens& t) {
    std::string_view l(line);
    if (platform::StartsWithNoCase(l, "Scan") || platform::StartsWithNoCase(l, "Accept"))
        SplitFields(line, t);
    else
        SplitValues(line, t);
}

Keyword MatchKeyword(const char* token) {
    const KeywordEntry* e = FindEntry(token);
    return e ? e->keyword : Keyword::None;
}

int ReadDecimal(const char* text) {
    while (IsWhite(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

void SetDefaults(Settings& s) {
    s.ServerI.Assign("c:\\tcpip\\umail\\server\\inbox\\");
    s.ServerO.Assign("c:\\tcpip\\etc\\mqueue\\");
    s.UseBBSAlias = true;
    s.MailStyleU = s.MailStyleL = false;
    s.TextWidth = 70;
    s.LogF.Assign("c:\\Max\\tollpost.log");
    s.Users.count = 0;
    s.UserIndexDir.Clear();
    s.BbsIndexDir.Clear();
    s.BadA.path.Assign("c:\\Max\\Msg\\Bad\\");
    s.BadA.kind = kAreaKindMsg;
    s.BadAGiven = false;
    s.EmailA.path.Assign("c:\\Max\\Email");
    s.EmailA.kind = kAreaKindSquish;
    s.FileA.Assign("c:\\bt\\inbound\\");
    s.MyOrg.Assign("Fidonet");
    s.MyDom.Assign(kDefaultMyDom);
    s.MyA.Assign("1:-1/-1");
    s.IgnoreF = s.UseTime = s.TossB = s.BounceB = false;
    s.NoLocalFlag = s.NoOutboundKludges = false;
    s.NoOutboundSeenbys = true;
    s.KeepA = HeaderLines::Keep;
    s.KeepB = HeaderLines::Keep;
    s.Send = SendMode::Pipe;
    s.Mime = false;
    s.Charset.Assign(kDefaultCharset);
    s.RetryDays = kDefaultRetryDays;
    s.ThreadDays = kDefaultThreadDays;
}

int ApplyConfigLine(RunState& run, char* line) {
    if (line[0] == ';' || line[0] == '#' || line[0] == ' ') return 0;
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
    CollapseBlanks(line);

    ConfigTokens tokens;
    SplitConfigLine(line, tokens);
    if (tokens.count == 1 && tokens.items[0][0] == '\0') return 0;

    const KeywordEntry* entry = FindEntry(tokens.items[0]);
    if (entry == nullptr) return 0;
    if (entry->value == ValueKind::Needed && tokens.count < 2) {
        Complain("No value given for %s; line ignored\n", tokens.items[0]);
        return 0;
    }
    return Apply(run, entry->keyword, tokens);
}

int ReadConfiguration(RunState& run) {
    std::string path = std::string(run.settings.ConfigDir.view()) + kConfigFileName;
    if (path.size() > kMaxConfigPath) {
        Complain("Configuration file path \"%s\" is too long\n", path.c_str());
        return kExitFailure;
    }
    // A directory of that name opens on this host but holds no lines: it is
    // no configuration file either.
    platform::Stream file;
    if (!platform::IsDirectory(path)) file = platform::OpenStream(path, "r");
    if (!file) {
        Complain("Can't find configuration file \"%s\"\n", path.c_str());
        return kExitFailure;
    }
    char line[kConfigLineRoom];
    while (platform::ReadLinePiece(file.get(), line, sizeof line))
        if (int rc = ApplyConfigLine(run, line)) return rc;
    return 0;
}

bool FillDefaultAreas(RunState& run) {
    AreaSpec area;
    area.name.Assign(run.settings.MyDom.view());
    area.path.Assign(run.settings.EmailA.path.view());
    area.kind = run.settings.EmailA.kind;
    for (AreaList* list : {&run.buffers.AcceptList, &run.buffers.ScanList})
        if (list->records.empty() && !AppendArea(*list, area)) return false;
    return true;
}

}  // namespace tollpost
