// The header reader of the inbound side: what one inbox file's RFC 822
// header, split into fields by the rule of header_lines.h, says about the message (recipients, area, sender, subject, return
// path and date), and the inbox report built on it.
//
// The recipients go into the run's AddressList as the local parts of the
// addresses that an AcceptList entry takes, each underscore made a period;
// the last address looked at chooses the area of the whole message. The
// header field being read gathers in the run's AddressBuffer, which grows
// in steps of kAddressBufferSize and keeps its size for the run. Every
// value is cut to its field. Failures: a file that does not open is
// reported and ReadHeader returns -1; an AddressBuffer that cannot grow
// ends the run (exit code 253).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gateway/common/settings.h"
#include "gateway/inbound/header_lines.h"

namespace tollpost {

// An address item is worked on in a buffer of this many bytes.
inline constexpr std::size_t kAddressItemSize = 2048;

// The seen flags of InboundHeader.
inline constexpr std::uint16_t kSeenResentTo = 0x0001;
inline constexpr std::uint16_t kSeenReturnPath = 0x0002;
inline constexpr std::uint16_t kSeenDate = 0x0004;
inline constexpr std::uint16_t kSeenSubject = 0x0008;
inline constexpr std::uint16_t kSeenFrom = 0x0010;

// The values kept from the header of the message being read; ReadHeader
// empties every one of them before it reads a file, except the selected
// area, which keeps its value until the next address is looked at.
struct InboundHeader {
    FixedText<256> sender;      // bare address of the first From:
    FixedText<128> subject;     // first Subject:, continuation lines joined by a blank
    FixedText<256> returnPath;  // first Return-...: field, without angle brackets
    FixedText<128> dateText;    // first Date: as "mm/dd/yy hh:mm:ss"; empty without one
    std::uint16_t seen = 0;     // kSeen* flags
    std::size_t area = 0;       // the selected area: an index into AcceptList.records
};

// The kind of the header field gathered in the AddressBuffer.
enum class HeaderKind { Ignored, To, Cc, Bcc, ResentTo, ReturnPath, Subject, Date, From };

// Reads the header of the inbox file at `path` into the header record, the
// run's AddressList and the selected area. 0 when the file was read, -1
// when it could not be opened ("Can't Open" on standard error and in the
// log). A message with no accepted recipient still gives 0, with an empty
// AddressList.
int ReadHeader(RunState& run, InboundHeader* header, const char* path);

// Appends the accepted recipients of one address field's value (group name
// dropped, items split at ",;\") to the AddressList, at most 199 names. The
// value is changed in place.
void ParseAddresses(RunState& run, InboundHeader* header, char* value);

// Finds the bare address in one address item (the item may be cut in
// place) and the AcceptList entry that takes it. Sets the selected area
// either way (the last entry when nothing takes it); returns where the bare
// address starts, or null when no entry takes it.
char* LookInDomain(RunState& run, InboundHeader* header, char* address);

// The AcceptList entry the header selected (an empty area when the list is
// empty).
const AreaSpec& SelectedArea(const RunState& run, const InboundHeader& header);

}  // namespace tollpost
