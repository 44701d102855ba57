// MIME mail for the toss (Mime = yes): a mail's readable text in the BBS
// side's character set, its encoded header words decoded, and every other
// part with a body taken out as a file for the attachment folder FileA.
//
// DecodeMimeMail parses the inbox file with GMime and writes a decoded
// copy of it into TempDir (rewritten for each mail, removed when the
// program ends): the header as received, each field that holds
// encoded words (or 8-bit bytes) decoded into one line in Charset, then an
// empty line, the text, and a line "Attached file: NAME (SIZE bytes)" for
// each part taken out. The toss reads the copy in place of the inbox file
// (split into parts, bounced, tossed into BadA like any other body). The
// text is the first text/plain part that is no attachment (quoted-
// printable or base64 decoded, flowed lines joined, converted from its
// charset); without one, the first HTML part as text; without either, the
// preamble of the top multipart. Of a multipart/alternative only the form
// that gives the text (or, elsewhere, its first plain form) counts; the
// other forms are the same message again and are not taken out. A
// forwarded message (message/rfc822) is taken out whole.
//
// A part's file is decoded at once into a temporary file beside its final
// name in FileA and takes the name only in FinishMimeMail, after the mail
// reached a user; otherwise the temporary file goes. The name is the bare
// name of the part's file name in Charset (after its last "/" or "\",
// control and wildcard characters made "_", no leading "."), at most 255
// bytes cut at a character boundary with its extension kept, or a name
// made from the part's type; a name taken in FileA, or by an earlier part,
// gets "-1", "-2"... before its extension. At most kMimeFilesMax parts of
// one mail are written; with IgnoreF none are, and their lines say so.
//
// A mail that is not MIME (no MIME-Version field, or one text/plain part in
// 7bit or 8bit that needs no conversion) is left to the toss as it stands.
// Faults in the mail never stop it: a part whose charset iconv does not
// know keeps its bytes, bytes that are no character of the declared set
// become "?", a broken boundary or base64 gives what GMime could read, and
// nesting deeper than GMime keeps is passed over. A decoded copy that
// cannot be written leaves the mail to the toss as it stands; a file that
// cannot be written is a warning. Nothing ends the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/inbound/inbound_header.h"
#include "platform/durable_file.h"

namespace tollpost {

// A part's file name keeps at most this many bytes.
inline constexpr std::size_t kMimeNameMax = 255;
// At most this many parts of one mail are written as files.
inline constexpr std::size_t kMimeFilesMax = 100;
// The decoded copy's name in TempDir.
inline constexpr char kMimeCopyName[] = "TOLLPOST.MIM";

// One part taken out of a mail.
struct MimeFile {
    std::string name;  // the file's name in FileA, in Charset
    long long size = 0;
    std::unique_ptr<platform::DurableFile> file;  // the decoded bytes; null when not written
};

// What DecodeMimeMail took out of one mail, for the toss and FinishMimeMail.
struct MimeMail {
    bool decoded = false;    // the toss reads copyPath instead of the inbox file
    std::string copyPath;    // the decoded copy in TempDir
    std::string charsetKludge;  // "CHRS: CP437 2" for the control block
    std::string inboxPath;   // the inbox file the copy was made from
    bool failed = false;     // a part's file could not be written whole
    std::vector<MimeFile> files;
    MimeMail() = default;
    MimeMail(const MimeMail&) = delete;
    MimeMail& operator=(const MimeMail&) = delete;
    ~MimeMail();  // removes the files not saved
};

// Decodes the inbox file at `path` when it is MIME: writes the decoded
// copy, takes the parts out and puts the decoded subject, in Charset, into
// the header record (cut at a character boundary so that it fits the
// message's subject field). Returns the path the toss reads the body from:
// the decoded copy, or `path` for a mail tossed as it stands. Call it only
// with Mime = yes.
const char* DecodeMimeMail(RunState& run, InboundHeader* header, const char* path,
                           MimeMail* mail);

// Adds the mail's "CHRS:" entry to the control block that the body reader
// built (nothing for a mail tossed as it stands).
void AddMimeCharset(RunState& run, const MimeMail& mail);

// After the mail's recipients: when at least one was delivered to, gives
// each written part its name in FileA ("Saving Attached File: %s\n" at
// verbosity 1; a failure is reported as "Can't Write Attach File"); else
// drops them. False when a part that
// was to be saved could not be written whole: the mail then stays in the
// inbox, as for a uuencoded attachment (the warning "%s stays in Inbox for
// its attachment").
bool FinishMimeMail(RunState& run, MimeMail* mail, int delivered);

// The name a part's file gets in FileA, from its own name (UTF-8) or, when
// that leaves nothing, from "part" and the extension of its type.
std::string SafeMimeName(std::string_view utf8_name, std::string_view fallback_extension,
                         std::string_view charset);
// The name with "-N" before its extension, cut to fit kMimeNameMax.
std::string NumberedMimeName(std::string_view name, int number, std::string_view charset);

}  // namespace tollpost
