// MIME mail for the toss (Mime = yes): a mail's readable text in the BBS
// side's character set, its encoded header words decoded, and every other
// part with a body taken out as a file for the attachment folder FileA.
//
// DecodeMimeMail reads the inbox file's header (mime_header.h: which mail
// is MIME), its parts through GMime (mime_parts.h: which part gives the
// text, which parts are files), takes the parts out as files (mime_files.h)
// and writes a decoded copy into TempDir (mime_copy.h): the
// header as received without the fields that describe the transfer
// encoding (MIME-Version, Content-Type, Content-Transfer-Encoding, kept for
// the control block instead), each field that holds encoded words (or
// 8-bit bytes) decoded into one line in Charset, then an empty line, the
// text, and a line "Attached file: NAME (SIZE bytes)" for each part taken
// out (with ", saved as FILE" when the file's name in FileA differs from
// the name the mail gave, ", not saved" when it was not written). The toss
// reads the copy in place of the inbox file (split into parts, bounced,
// tossed into BadA like any other body). Without a text part the text is
// what the top multipart holds outside its parts.
//
// The copy is the run's own file: created exclusively with mode 0600 after
// whatever stood under its name (a stale copy, a link, another user's
// file) is removed, written over from mail to mail through its descriptor
// while the name still holds it alone (else made new again), never written
// through a name, and removed when the program ends. A part's file is decoded at once into a temporary file
// beside its final name in FileA (mime_names.h) and takes the name only in
// FinishMimeMail, after the mail reached a user; otherwise the temporary
// file goes. At most kMimeFilesMax parts of one mail are written; with
// IgnoreF none are, and their lines say so.
//
// A mail that is not MIME, or one text/plain part in 7bit or 8bit that
// needs no conversion and whose header holds no encoded word, is left to
// the toss as it stands. Faults in the mail never stop it: a part whose
// charset iconv does not know keeps its bytes, bytes that are no character
// of the declared set become "?", a broken boundary or base64 gives what
// GMime could read, and nesting deeper than GMime keeps is passed over. A
// decoded copy that cannot be written leaves the mail to the toss as it
// stands (the warning "Can't Write MIME Copy"); a file that cannot be
// written is a warning. Nothing ends the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_names.h"
#include "platform/durable_file.h"

namespace tollpost {

// At most this many parts of one mail are written as files.
inline constexpr std::size_t kMimeFilesMax = 100;
// The decoded copy's name in TempDir.
inline constexpr char kMimeCopyName[] = "TOLLPOST.MIM";
// The encoding fields kept for the control block hold at most this many
// bytes (the largest control block).
inline constexpr std::size_t kMimeControlMax = 65536;

// One part taken out of a mail.
struct MimeFile {
    std::string name;   // the file's name in FileA (ASCII)
    std::string shown;  // the name the text shows: as the mail gave it, in Charset
    long long size = 0;
    std::unique_ptr<platform::DurableFile> file;  // the decoded bytes; null when not written
};

// What DecodeMimeMail took out of one mail, for the toss and FinishMimeMail.
struct MimeMail {
    bool decoded = false;    // the toss reads copy_path instead of the inbox file
    std::string copy_path;    // the decoded copy in TempDir
    std::string charset_kludge;  // "CHRS: CP437 2" for the control block
    std::vector<std::string> encoding_lines;  // the encoding fields' lines, for the control block
    std::string inbox_path;   // the inbox file the copy was made from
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

// Adds to the control block that the body reader built the lines of the
// mail's encoding fields and its "CHRS:" entry (nothing for a mail tossed
// as it stands).
void AddMimeControl(RunState& run, const MimeMail& mail);

// After the mail's recipients: when at least one was delivered to, gives
// each written part its name in FileA ("Saving Attached File: %s\n" at
// verbosity 1; a failure is reported as "Can't Write Attach File"); else
// drops them. False when a part that
// was to be saved could not be written whole: the mail then stays in the
// inbox, as for a uuencoded attachment (the warning "%s stays in Inbox for
// its attachment").
// With `later`, FileA is noted there for the caller to flush with the rest
// of a batch rather than flushed now.
bool FinishMimeMail(RunState& run, MimeMail* mail, int delivered,
                    platform::FolderFlushes* later = nullptr);

}  // namespace tollpost
