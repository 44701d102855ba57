// The configuration file "Tollpost.Cfg": built-in defaults, reading its
// keyword lines, the default area records and the own FidoNet address.
//
// Every path is checked as soon as its line is read; a path that does not
// exist, or does not fit its field, ends the run with exit code 254, and a
// missing file with 255. The reader prints the message and returns the
// code; the run sequence ends the run with it. Unknown lines are ignored,
// and a line that lacks a value it needs is ignored with a warning.
#pragma once

#include <cstddef>

#include "gateway/common/settings.h"

namespace tollpost {

inline constexpr char kConfigFileName[] = "Tollpost.Cfg";
inline constexpr std::size_t kMaxConfigPath = 127;
inline constexpr std::size_t kConfigLineRoom = 128;  // 127 characters per read
inline constexpr std::size_t kTokenBufferSize = 2048;
inline constexpr std::size_t kMaxTokens = 40;
inline constexpr char kDefaultMyDom[] = "fidonet.org";
inline constexpr char kDefaultCharset[] = "CP437";
inline constexpr int kDefaultRetryDays = 5;

// The tokens of one line: token 0 is the keyword, the others its values.
struct ConfigTokens {
    char buffer[kTokenBufferSize];
    char* items[kMaxTokens];
    std::size_t count = 0;
};

// Splits a Scan or Accept line: the keyword ends at the first "=" or blank,
// then blank-separated fields. Tokens past the 40th are dropped.
void SplitFields(const char* line, ConfigTokens& tokens);

// Splits any other line at "," and "=": blanks in the keyword and right
// after a separator are skipped. Tokens past the 40th are dropped.
void SplitValues(const char* line, ConfigTokens& tokens);

// Picks the splitter by the line's start ("Scan", "Accept", any case).
void SplitConfigLine(const char* line, ConfigTokens& tokens);

enum class Keyword {
    None = -1,
    ServerI, ServerO, UseBBSAlias, MailStyle, TextWidth, LogF, UserF, Max2UserBBS, AliasF,
    Scan, Accept, BadA, EmailA, FileA, MyOrg, MyDom, MyA, IgnoreF, UseTime, TossB, BounceB,
    NoLocalFlag, NoOutboundKludges, NoOutboundSeenbys, KeepA, HideA, KeepB, HideB, SkipB, Send,
    Mime, Charset, RetryDays,
};

// The first keyword whose first N characters (N per keyword) equal the
// token's first N characters without regard to case. The later keywords
// Mime, Charset and RetryDays are compared on their whole names.
Keyword MatchKeyword(const char* token);

// A decimal number as the C library's atoi reads it: leading white space and
// a sign, up to the first non-digit, 0 without digits (held within int).
int ReadDecimal(const char* text);

// Sets the configuration settings to their built-in defaults.
void SetDefaults(Settings& settings);

// Handles one line as read from the file (newline included, if any).
// Returns 0, or the exit code of an error that ends the run.
int ApplyConfigLine(RunState& run, char* line);

// Reads ConfigDir + "Tollpost.Cfg" line by line. Returns 0 or an exit code.
int ReadConfiguration(RunState& run);

// Gives an empty AcceptList, and an empty ScanList, the record
// (MyDom, EmailA path, EmailA kind). Returns false when there is no room.
bool FillDefaultAreas(RunState& run);

}  // namespace tollpost
