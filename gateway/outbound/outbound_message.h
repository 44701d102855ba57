// The outbound message being taken and composed: which unsent message of an
// outbound area goes out next, and the Internet addressing of it (sender
// address, full name, primary recipient, subject, attachment).
//
// NextOutbound walks the open area by the library's next numbers, reads a
// message's header before anything else and its text only when the message
// will go out. A message that goes out is marked sent by the outbound scan
// once a copy of it was handed over, so a run that ends first leaves it
// unsent. A message it cannot open or read is passed over and stays unsent;
// a message without text or already sent is passed over as it is; one whose
// sender or recipient cannot be made is marked sent at once and passed over,
// as the system always did (a mark's failure is a warning).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/common/settings.h"
#include "gateway/msgbase/message_base.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/users/user_directory.h"

namespace tollpost {

// The to-name's "To:" line gives at most this many characters.
inline constexpr std::size_t kFirstLineRecipientMax = 160;

struct OutboundMessage {
    MessageHeader header;       // as read, with the sent bit set (and the attachment name)
    MessageHeader stored;       // as read
    std::uint32_t current = 0;  // number of the last message opened; 0 when the area opens
    std::uint32_t highest = 0;  // highest number of the open area
    const char* text = nullptr; // the TextBuffer
    std::uint32_t length = 0;   // text bytes, without the zero bytes that end the stored text
    std::uint32_t stored_length = 0;  // text bytes read (cut to the TextBuffer)
    std::uint32_t control_length = 0;  // control bytes read into the ControlBuffer
    std::size_t cursor = 0;     // where the next line is read (offset into text)
    std::int32_t left = 0;      // text bytes not yet consumed
    bool wrapped = false;       // the line read last goes on in the next one
    FixedText<256> sender;      // sender address
    FixedText<80> full_name;    // sender full name; may be empty
    FixedText<256> recipient;   // primary recipient: lower case, blanks made dots
    FixedText<128> subject;
    bool attached = false;      // a readable file is attached
    FixedText<256> attachment_path;
    FixedText<128> attachment_name;
    std::string message_id;     // "<...>", the same for every copy
};

// Takes the next message of the open area `area` (whose ScanList entry is
// `scan_area`) that has to go out and fills `message`, its header as it is to
// be marked sent in `header` and as read in `stored`, its text without the
// zero bytes that end it, and its Message-ID. Returns the stored text
// length (above 0), or 0 when the area has no further message.
std::uint32_t NextOutbound(RunState& run, const UserDirectory& users, AreaHandle* area,
                           const AreaSpec& scan_area, OutboundMessage* message);

// In place: every space becomes a dot; every dot a space; every letter
// 'A' to 'Z' its lower-case letter (no other byte changes).
char* SpacesToDots(char* text);
char* DotsToSpaces(char* text);
char* LowerCase(char* text);

}  // namespace tollpost
