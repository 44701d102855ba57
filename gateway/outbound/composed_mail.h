// One copy of an outbound mail as composed, before it is written: the copy
// marker line, the sender, the header fields in their order, the body lines
// and the attached file. The plain composition (mail_copy.h) and the MIME
// composition (mime_compose.h) each write this record in their own form, so
// the rules that decide the addresses, the body and its tear line are here
// alone.
//
// The header fields are From (kept as its name and address), Full-Name when
// the sender has one, Organization, Subject, Message-ID when the message has
// one, X-Mailer, then the recipient lines: "To:" with the copy's address, or
// the message's own address block as written. A field is one line of
// ComposeCopy: mail.Add("Name", value).
//
// The body is the text line by line (wrapped at TextWidth). Its tear line
// ("---" followed by trailer lines only) gets the gateway's tear line in
// front of it and its dashes made "___"; after it, the kludge and SEEN-BY
// lines go as NoOutboundKludges and NoOutboundSeenbys say, and the body ends
// at the first empty line. A body without a tear line gets the gateway's at
// its end, after an empty line, from the writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/outbound/outbound_message.h"

namespace tollpost {

// A work-file line that begins with this byte starts a copy.
inline constexpr unsigned char kCopyMarker = 0xFE;

struct HeaderField {
    std::string name;   // "Subject"; empty for a line of the address block, kept whole in value
    std::string value;  // as the BBS has it (its character set)
};

struct ComposedMail {
    int copy_number = 0;
    std::string marker;         // the copy marker line past its marker byte
    std::string sender_name;     // the From field: full name (may be empty) and address
    std::string sender_address;
    std::vector<HeaderField> fields;  // after From, in their order
    // False when the address block runs to the end of the text without the
    // empty line that ends it: the header is not closed by a line of its
    // own then, and the empty line before the gateway's tear line closes it.
    bool header_closed = true;
    std::vector<std::string> body;  // the text lines
    bool torn = false;              // the body holds its own tear line
    bool attached = false;
    std::string attachment_name;
    std::string attachment_path;

    void Add(std::string_view name, std::string_view value);
};

// The gateway's tear line, without its line end.
std::string GatewayTearLine();

// A header field as the line it is written as.
std::string FieldLine(const HeaderField& field);
// The field's name; for a line of the address block the name it begins
// with ("Subject" for "Subject: ..."), or empty.
std::string_view FieldName(const HeaderField& field);

// Composes the copy with number copy_number for AddressList entry `entry`,
// reading the message's text from its cursor on (the caller puts it back to
// the text's start).
ComposedMail ComposeCopy(RunState& run, OutboundMessage* message, std::int32_t entry,
                         int copy_number);

// True when the message text begins with "To:" written so: its address
// block is copied into the header of every copy.
bool HasAddressBlock(const OutboundMessage& message);

// One mail line and its line feed into the work file; a line that begins
// with the copy marker gets one more in front, which the hand-over takes
// away again (WorkLineContent).
void PutWorkLine(std::FILE* work, std::string_view line);

// For a work-file line that begins with 0xFE: the mail line it stands for
// (past its escape byte), or null when it is a copy marker line.
const char* WorkLineContent(const char* line);

}  // namespace tollpost
