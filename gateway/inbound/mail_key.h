// The key of an inbox mail: the SHA-256 digest of the file's bytes, which
// names the mail in the record of served mail (gateway/state/
// served_mail.h) whatever the file is called and whatever its times.
//
// Postfix and Exim give each envelope recipient a copy of its own, whose
// first header field names that recipient: the copies differ, and each is
// a mail of its own with its own recipient. A mail under another name (a
// Maildir reader renames files), touched, or listed again after a change
// of UseTime has the same bytes and so the same key.
//
// The MSGID serial of the messages tossed from a mail is taken from its
// key, so a message in an area tells which mail it came from. Nothing here
// prints; a file that cannot be read whole gives no key.
#pragma once

#include <cstdint>
#include <string>

namespace tollpost {

// The key of the file at `path` (64 lower-case hexadecimal digits); false
// (and an empty key) when it cannot be opened or read to its end.
bool MailKeyOf(const char* path, std::string* key);

// The MSGID serial of a mail: the key's first 32 bits.
std::uint32_t MailSerial(const std::string& key);

}  // namespace tollpost
