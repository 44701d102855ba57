// The header reader of the inbound side: what one inbox file's RFC 822
// header, split into fields by the rule of header_lines.h, says about the message (recipients, area, sender, subject, return
// path and date), and the inbox report built on it.
//
// The recipients go into the run's AddressList as the local parts of the
// addresses that an AcceptList entry takes, each underscore made a period;
// the last address looked at chooses the area of the whole message. When
// the delivering MTA wrote the envelope recipient into the header, above
// the first Received: field (X-Original-To: of Postfix, Envelope-To: of
// Exim; Delivered-To: only when neither is there), those addresses alone
// are the recipients, and the address fields of the header give none: each
// copy that the MTA delivers reaches exactly its own recipient, and a Bcc
// or list mail reaches its own. Such a field below a Received: field was
// written by the sender and counts for nothing. The
// header field being read gathers in the run's AddressBuffer, which grows
// in steps of kAddressBufferSize and keeps its size for the run. Every
// value is cut to its field. Failures: a file that does not open is
// reported and ReadHeader returns -1; an AddressBuffer that cannot grow
// ends the run (exit code 253).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
inline constexpr std::uint16_t kSeenReceived = 0x0020;  // a Received: field was processed
inline constexpr std::uint16_t kSeenEnvelope = 0x0040;  // the recipients are the envelope's

// The marks of automatic mail, which is never returned to its sender.
inline constexpr std::uint16_t kAutoSubmitted = 0x0001;  // Auto-Submitted: other than "no"
inline constexpr std::uint16_t kBulkPrecedence = 0x0002;  // Precedence: bulk, list or junk
inline constexpr std::uint16_t kListId = 0x0004;          // List-Id:

// The envelope recipient fields of one header, kept at most this many and
// this long together.
inline constexpr std::size_t kEnvelopeFieldsMax = 199;
inline constexpr std::size_t kEnvelopeTextMax = 65536;

// The values kept from the header of the message being read; ReadHeader
// empties every one of them before it reads a file, except the selected
// area, which keeps its value until the next address is looked at.
struct InboundHeader {
    FixedText<256> sender;      // bare address of the first From:
    FixedText<128> subject;     // first Subject:, continuation lines joined by a blank
    FixedText<256> return_path;  // first Return-...: field, without angle brackets
    FixedText<128> date_text;    // first Date: as "mm/dd/yy hh:mm:ss"; empty without one
    std::uint16_t seen = 0;     // kSeen* flags
    std::uint16_t automatic = 0;  // kAutoSubmitted, kBulkPrecedence, kListId
    std::size_t area = 0;       // the selected area: an index into AcceptList.records
    // The values of the envelope recipient fields above the first Received:
    // field: X-Original-To: and Envelope-To:, and Delivered-To: apart.
    std::vector<std::string> envelope_to;
    std::vector<std::string> delivered_to;
};

// The kind of the header field gathered in the AddressBuffer.
enum class HeaderKind {
    Ignored, To, Cc, Bcc, ResentTo, ReturnPath, Subject, Date, From,
    EnvelopeTo, DeliveredTo, Received, AutoSubmitted, Precedence, ListId
};

// Reads the header of the inbox file at `path` into the header record, the
// run's AddressList and the selected area. 0 when the file was read, -1
// when it could not be opened (the warning "Can't Open"). A message with no accepted recipient still gives 0, with an empty
// AddressList.
int ReadHeader(RunState& run, InboundHeader* header, const char* path);

// As ReadHeader, from a file open for reading at its start; it prints
// nothing (at verbosity 4 the domain look-ups) and cannot fail.
void ReadHeaderFrom(RunState& run, InboundHeader* header, std::FILE* file);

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
