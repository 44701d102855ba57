// The *.MSG file format inside the message-base library: which file names
// are message files, the 190-byte header and its translation to and from
// the 238-byte header, the control lines that carry zones and points, and
// the split of a body into control block and text block.
//
// Pure translation on bytes in memory: nothing here touches a file, and
// nothing fails but a file too short for its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

namespace msgapi {
namespace detail {

inline constexpr std::size_t kMsgHeaderSize = 190;
// The largest message number a file can have: the numbers above it are the
// special numbers of msgapi.h.
inline constexpr std::uint32_t kHighestFileNumber = kMsgNext - 1;

// The file number of a name "n.msg" (any case), 0 when it is no message
// file: no digits, a leading zero ("007.msg") or a special number.
std::uint32_t MsgFileNumber(std::string_view name);

// The 190-byte header of a 238-byte header.
void EncodeMsgHeader(const Header& h, unsigned char out[kMsgHeaderSize]);

// The control lines of a new file, each ended by a CR: INTL when both
// zones are given (zone 0 is no address), FMPT and TOPT for points, then
// the caller's entries but for address lines of their own, which the
// header decides.
std::string MsgControlLines(const Header& h, const char* control, std::uint32_t length);

// A message file split for reading.
struct MsgParts {
    Header header;          // zones from the INTL line or the default zone
    std::string control;    // 0x01 + line per entry, a zero after the last (or empty)
    std::string text;       // the text up to its zero byte, and one zero
    std::size_t text_start = 0;  // offset in the body of the text
    std::size_t text_end = 0;    // offset in the body of its zero byte (or the body's end)
};

// Splits a file's 190-byte header and its body (the bytes after it).
void ParseMsgFile(const unsigned char header[kMsgHeaderSize], std::string_view body,
                  MsgParts* parts);

}  // namespace detail
}  // namespace msgapi
