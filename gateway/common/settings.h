// The run-wide records of tollpost: Settings (command line, environment and
// configuration file), the configured areas, the user sources, the work
// buffers, and RunState, which holds them for one run.
//
// Every width here is the width of the field the system keeps: a value is
// cut to fit (FixedText) and a path that does not fit is refused by the
// code that reads it, never cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "gateway/common/address_list.h"
#include "platform/fixed_text.h"

namespace tollpost {

using platform::FixedText;

inline constexpr char kVersion[] = "1.11d";

struct FidoAddress {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
};

inline constexpr std::uint16_t kAreaKindMsg = 1;     // directory of *.MSG messages
inline constexpr std::uint16_t kAreaKindSquish = 2;  // Squish area
inline constexpr std::uint16_t kAreaKindJam = 8;     // JAM area

// One configured message area.
struct AreaSpec {
    FixedText<80> name;   // mail domain (ScanList) or address pattern (AcceptList)
    FixedText<256> path;  // directory with trailing separator, or Squish or JAM base path
    std::uint16_t kind = 0;
};

// A growable list of areas: room grows by 4 records when it is full.
struct AreaList {
    std::vector<AreaSpec> records;  // records.size() is the count
    std::size_t capacity = 0;
};

// A single area setting (BadA, EmailA): path and kind.
struct AreaSetting {
    FixedText<256> path;
    std::uint16_t kind = 0;
};

enum class UserSourceType : int { UserList = 0, AliasFile = 1, BbsUserFile = 2 };

struct UserSource {
    UserSourceType type = UserSourceType::UserList;
    FixedText<256> path;
};

inline constexpr std::size_t kMaxUserSources = 10;

struct UserSources {
    std::array<UserSource, kMaxUserSources> entries;
    std::size_t count = 0;
};

enum class StampMode { None, Reset, Set };
enum class HeaderLines { Keep, Hide, Skip };
enum class SendMode { Pipe, Queue };

struct Settings {
    // Command line.
    int Verbosity = 0;
    int LogCount = 0;
    bool DoInbound = false;
    bool DoOutbound = false;
    bool ReportInbox = false;
    bool ReportOutbound = false;
    bool ReportQueue = false;
    StampMode Stamp = StampMode::None;

    // Environment.
    FixedText<384> EtcDir;     // ETC, unchanged
    FixedText<256> ConfigDir;  // TOLLPOST, with a trailing separator
    FixedText<256> TempDir;    // TMP, with a trailing separator
    FixedText<264> StampPath;  // ConfigDir + "LASTLOOK.MMN"

    // Configuration file.
    FixedText<260> ServerI;
    FixedText<260> ServerO;
    bool UseBBSAlias = true;
    bool MailStyleU = false;
    bool MailStyleL = false;
    int TextWidth = 70;
    FixedText<256> LogF;
    UserSources Users;
    FixedText<256> UserIndexDir;  // first index directory (UserF)
    FixedText<256> BbsIndexDir;   // second index directory (Max2UserBBS)
    AreaSetting BadA;
    bool BadAGiven = false;  // a BadA line was read (else BadA is its default)
    AreaSetting EmailA;
    FixedText<256> FileA;
    FixedText<128> MyOrg;
    FixedText<128> MyDom;
    FixedText<128> MyA;
    bool IgnoreF = false;
    bool UseTime = false;
    bool TossB = false;
    bool BounceB = false;
    bool NoLocalFlag = false;
    bool NoOutboundKludges = false;
    bool NoOutboundSeenbys = true;
    HeaderLines KeepA = HeaderLines::Keep;  // address header lines: Keep or Hide
    HeaderLines KeepB = HeaderLines::Keep;  // other header lines: Keep, Hide or Skip
    SendMode Send = SendMode::Pipe;
    bool Mime = false;              // MIME decoding and encoding (Mime = yes)
    int RetryDays = 5;              // how long refused mail is retried (RetryDays = N)
    FixedText<64> Charset;          // the BBS side's character set (Charset = NAME)

    // Worked out in a working run.
    FidoAddress OwnAddress;
    std::int32_t LastLook = 0;
};

// A pool of zero-terminated names in one buffer (InboxNames, HandledNames).
struct NamePool {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t count = 0;
    std::size_t capacity = 0;             // size / 256
    std::array<std::size_t, 256> starts{};  // offsets; starts[count] is the next free byte
};

struct WorkBuffers {
    char* TextBuffer = nullptr;
    std::size_t TextBufferSize = 0;

    char* ControlBuffer = nullptr;
    std::size_t ControlBufferSize = 0;
    std::size_t ControlStart = 0;  // the control block's start, an offset into ControlBuffer
    std::size_t ControlEnd = 0;    // its end: the offset of its zero byte

    NamePool InboxNames;
    NamePool HandledNames;

    char* AddressBuffer = nullptr;
    std::size_t AddressBufferSize = 0;

    AreaList AcceptList;
    AreaList ScanList;
};

// The gateway's state database between runs (gateway/state); null when the
// run has none.
struct GatewayState;

// What every part of a run shares: the settings, the work buffers, the log
// stream and the state database. The parts above keep their own records beside it (the user
// directory of the user lookups, the open areas of the message base).
struct RunState {
    Settings settings;
    WorkBuffers buffers;
    AddressList Addresses;  // the AddressList of the message at hand
    std::FILE* LogFile = nullptr;
    bool LogLineOpen = false;  // the log's last line has no line end yet
    GatewayState* State = nullptr;  // opened by the run for its scans and reports
    // The exit code of a run that does all its work: a part that could not
    // do some of it and left mail for the next run (a message the area
    // could not take, a copy sendmail refused) warns, raises this to
    // kExitMailLeft and goes on with the next item.
    int ExitCode = 0;
};

}  // namespace tollpost
