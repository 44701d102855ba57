// The notice that tells a BBS user that a message could not be delivered:
// a new message in the area the message was scanned from, to its from-name,
// from "Tollpost", with the subject "Undeliverable: " and the message's
// subject. Its text names each recipient given up on and the reason
// (sendmail's exit text and code, and for a refusal that passed RetryDays
// how often and since when it was refused), then quotes the message's text
// ("> " before each line; its control lines left out). Its control
// information carries the message's CHRS line, so that the quote reads in
// its own character set, and a REPLY line with the message's MSGID.
//
// The notice is written private, sent (the outbound scan never takes it)
// and local (unless NoLocalFlag), as tossed mail is. Its text is bounded:
// a quote that would pass kNoticeTextMax bytes is cut, and says so.
//
// How it fails: a message that can no longer be read, or a notice that
// cannot be created or written whole, returns false; the caller warns and
// leaves the message for the next run. An area failure ends the run
// through the message base's door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/msgbase/message_header.h"

namespace tollpost {

inline constexpr std::size_t kNoticeTextMax = 65000;

// One recipient given up on.
struct GivenUpCopy {
    std::string recipient;
    std::string reason;           // "Addressee Unknown (sendmail exit code 67)"
    bool for_good = true;          // refused for good; else refused for now too long
    int refusals = 0;             // for a refusal for now: runs that were refused
    std::int64_t since = 0;       // and the first of them
};

// The notice's text block (lines ended by carriage returns, a closing zero
// byte) for the message with the header `stored` and the text `text`.
std::string NoticeText(const MessageHeader& stored, std::string_view text,
                       const std::vector<GivenUpCopy>& copies);

// Reads message `number` of the open area again and writes its notice into
// the area. True when the notice is written whole.
bool WriteRefusalNotice(RunState& run, AreaHandle* area, std::uint32_t number,
                        const MessageHeader& stored, const std::vector<GivenUpCopy>& copies);

// A time as "2024-06-01 10:00:00", local time.
std::string LocalTimeText(std::int64_t time);

}  // namespace tollpost
