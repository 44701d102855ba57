// Attachment decoding: the first uuencoded block of an inbound message,
// written as a file into the attachment folder FileA.
//
// The file takes the bare name of the block's begin line (body_lines.h), so
// no name can reach outside FileA; it is written whole to a temporary file,
// flushed and renamed over a file of the same name, so a failed or broken
// decoding never leaves a half-written file where an old one stood, and a
// symbolic link of that name is replaced, never followed. Data lines are
// read into fixed pieces: a line longer than its piece has its rest passed
// over, characters missing from a short line count as blanks, and a line
// never gives more bytes than its length character says. Failures are
// warnings and returned; the toss goes on.
#pragma once

#include <cstddef>
#include <cstdio>

#include "gateway/common/settings.h"
#include "gateway/inbound/body_lines.h"
#include "platform/durable_file.h"

namespace tollpost {

// The inbox file is searched for the begin line in pieces of this many
// characters, and data lines are read in pieces of this many.
inline constexpr std::size_t kAttachmentPiece = 799;
inline constexpr std::size_t kEncodedPiece = 79;

// The three bytes of one group of four encoded characters; each character
// stands for its code less 32, modulo 64 (so blank and back-quote are 0).
void DecodeQuad(const char in[4], unsigned char out[3]);

// Decodes the data lines that follow a begin line in `input` into `output`
// up to the line that begins with "end". True when that line was found;
// false when the input ended first (what was decoded stays in the output;
// DecodeAttachment warns "UUDECODE: File too short").
bool UUDecode(std::FILE* input, platform::DurableFile* output);

// Decodes the first uuencoded block of the message body in the inbox file
// at `path` into a hidden temporary file in FileA beside its final name,
// and sets `name` to that name; `output` then waits for CommitAttachment,
// which gives it the name once a user was served (the toss decodes before
// it writes any message of the mail, so a file that cannot be written
// keeps the whole mail back). True when decoded, and also when the body
// holds no block (`output` stays closed); false when the inbox file cannot
// be opened (no message), the final name is taken by a folder, or the
// temporary file cannot be created ("Can't Open Attach File") or written whole
// ("Can't Write Attach File").
bool DecodeAttachment(RunState& run, const char* path, AttachmentName* name,
                      platform::DurableFile* output);

// Flushes the decoded file (unless flushed already) and gives it its name
// in FileA, replacing a file of that name; FileA is flushed now, or noted
// in `later` for the caller to flush with the rest of a batch. True when
// done (or `output` holds nothing); false after "Can't Write Attach File"
// as a warning.
bool CommitAttachment(RunState& run, platform::DurableFile* output,
                      platform::FolderFlushes* later = nullptr);

// DecodeAttachment and CommitAttachment in one step; false when either fails.
bool ExtractAttachment(RunState& run, const char* path, AttachmentName* name);

}  // namespace tollpost
