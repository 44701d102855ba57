// The mailbox form of a sender, "Full Name <address>" (RFC 5322
// name-addr), for the From: line of outbound mail.
//
// The display name is written as words where its characters allow it and
// as a quoted string (with '"' and '\' escaped) where they do not; a
// control character in it becomes a blank, and blanks are collapsed. Bytes
// above 127 are taken as they stand (RFC 6532); a caller that writes MIME
// mail encodes such a name itself (RFC 2047) before it gets here. Pure
// text work: nothing here fails.
#pragma once

#include <string>
#include <string_view>

namespace tollpost {

// The name cleaned: each control character a blank, runs of blanks one
// blank, none at either end.
std::string CleanName(std::string_view name);

// The name as a display name: cleaned, and quoted when it needs quoting.
// Empty when nothing but blanks and control characters is left.
std::string DisplayName(std::string_view name);

// "DISPLAY <address>" with DisplayName(name), or the address alone when
// the display name is empty.
std::string MailboxText(std::string_view name, std::string_view address);

// The mailbox with a display name already in its written form (quoted or
// encoded words): "display <address>", or the address alone.
std::string MailboxWithDisplay(std::string_view display, std::string_view address);

}  // namespace tollpost
