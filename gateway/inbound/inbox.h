// The mail server's inbox (the ServerI folder): which message files wait
// there, and their removal once the toss has finished with them.
//
// Three layouts, chosen by MailStyle: plain message files that hold a "To:"
// line or a field naming the envelope recipient (X-Original-To:,
// Envelope-To:, Delivered-To:; a Maildir's new/ folder as it is), *.NOT
// files with UML companions
// (U), and files listed in INBOX.NDX (L). The names are kept in the name
// pools of the work buffers (InboxNames, HandledNames). Nothing here ends
// the run: a folder that cannot be searched lists nothing, a file that
// cannot be deleted after five tries is reported and stays, and an
// INBOX.NDX that cannot be rewritten is reported and stays as it was.
#pragma once

#include <cstddef>

#include "gateway/common/settings.h"

namespace tollpost {

inline constexpr char kInboxIndexName[] = "INBOX.NDX";
// Inbox files and INBOX.NDX are read in pieces of at most this many characters.
inline constexpr std::size_t kInboxPiece = 999;
// Tries of a delete before it is reported as failed.
inline constexpr int kDeleteTries = 5;

// ---- Name pools (InboxNames, HandledNames) ----

// Adds a copy of the name behind the last one. Nothing happens when the
// name is empty, when the pool holds it already (case counts), when the
// pool is full (count equal to capacity) or when the name does not fit in
// what is left of the pool. True when it was added.
bool AddName(NamePool& pool, const char* name);
// Name n (0 <= n < count), empty when blanked; "" beyond the count.
const char* PoolName(const NamePool& pool, std::size_t n);
// True when the pool holds the name (a blanked entry holds none).
bool PoolHasName(const NamePool& pool, const char* name);
// Blanks entry n: it is passed over from then on.
void BlankName(NamePool& pool, std::size_t n);
// Count 0.
void EmptyPool(NamePool& pool);

// ---- INBOX.NDX lines ----

// Fixed fields of a line, and the room for the fields after column 79.
inline constexpr int kIndexFixedFields = 10;
inline constexpr int kIndexFieldsMax = 64;
inline constexpr int kIndexNameField = 3;  // the message file's name before the dot
inline constexpr int kIndexExtField = 4;   // its extension

// One INBOX.NDX line split into fields. The copy holds at most kInboxPiece
// characters of the line; a field beyond the line's end is empty, and the
// 0x01 bytes after the last room for a field stay in the last field.
struct IndexLine {
    char copy[kInboxPiece + 1 + 80];  // zeros behind the line for short lines
    const char* fields[kIndexFieldsMax];
    int count = 0;
};

// Splits a copy of one line into fields: the ten fixed fields by their
// widths (8, 8, 8, 8, 3, 12, 8, 5, 8, 1, each followed by one separator
// column), then from column 79 to the line feed the fields separated by
// 0x01. Returns the number of fields (ten, and at least one more).
int SplitIndexLine(const char* line, IndexLine* split);

// The message file name of a split line: field 3, ".", field 4, as they
// stand; false (and an empty name) when it cannot name a file in the inbox
// folder (no name before the dot, a folder part, "." or "..").
bool IndexLineName(const IndexLine& split, char* name, std::size_t size);

// ---- Collection and clean-up ----

// Fills InboxNames (the caller empties it first) from the inbox folder by
// the MailStyle layout and, with UseTime, only with files whose last-access
// time is not before LastLook. Returns the number of files taken; a file
// taken while the pool was full counts though its name is not kept.
//
// A caller that wants the names alone (the toss, the inbox report) passes
// names_only: then, in the plain layout without UseTime, the files listed
// after the pool is full are not read for their To: line, nor counted.
// With UseTime every file is read all the same, since reading a file may
// move its access time, and that time decides whether the next run takes
// the file.
int CollectInbox(RunState& run, bool names_only = false);

// Deletes the files named in HandledNames by the layout, drops their lines
// from INBOX.NDX (style L, through a new copy of the index renamed over
// it), and empties HandledNames.
void CleanInbox(RunState& run);

// Deletes the file, trying up to kDeleteTries times; after that the warning
// "Couldn't Unlink". True when it is gone (a file that is not there is).
bool DeleteInboxFile(RunState& run, const char* path);

// The path of an inbox file: ServerI followed by the name. False, with a
// warning, when it does not fit (a path is never cut).
bool InboxPath(RunState& run, const char* name, char* path, std::size_t size);
inline constexpr std::size_t kInboxPathSize = 520;

}  // namespace tollpost
