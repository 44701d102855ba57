// The message-base library: Squish areas, JAM areas and *.MSG directories
// behind one interface.
//
// A program opens the library once per pass (OpenApi), opens areas by path,
// mode and kind, and reaches messages through area and message handles.
// Kind 1 is a directory of *.MSG files (message n is the file n.msg), kind 2
// a Squish area (BASE.sqd and BASE.sqi), kind 8 a JAM area (BASE.jhr,
// BASE.jdt and BASE.jdx; the BBS's BASE.jlr is left alone). All are the
// real on-disk formats, so areas of other BBS software are read and what is
// written here is read by it. The library knows areas and messages,
// nothing of any gateway.
//
// JAM(mbp) - Copyright 1993 Joaquim Homrighausen, Andrew Milner, Mats Birch,
// Mats Wallin. ALL RIGHTS RESERVED.
//
// Failures are returned (null handles, -1, kFailed) and the reason is kept
// for LastError(); nothing is printed. A damaged file never makes the
// library read past its data: the message cannot be opened or the area is
// reported corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace msgapi {

// Area kinds.
inline constexpr std::uint16_t kKindMsg = 1;     // directory of *.MSG files
inline constexpr std::uint16_t kKindSquish = 2;  // Squish area
inline constexpr std::uint16_t kKindJam = 8;     // JAM area

// Area open modes.
inline constexpr std::uint16_t kAreaNormal = 0;           // must exist
inline constexpr std::uint16_t kAreaCreateIfMissing = 1;  // created when missing
inline constexpr std::uint16_t kAreaCreate = 2;           // created anew (emptied)

// Message open modes.
inline constexpr std::uint16_t kMsgCreate = 0;     // number 0: a new message at the end
inline constexpr std::uint16_t kMsgRead = 1;
inline constexpr std::uint16_t kMsgReadWrite = 3;

// Special message numbers.
inline constexpr std::uint32_t kMsgCurrent = 0xFFFFFFFFu;   // the one last opened
inline constexpr std::uint32_t kMsgPrevious = 0xFFFFFFFEu;  // the one before it
inline constexpr std::uint32_t kMsgNext = 0xFFFFFFFDu;      // the one after it

// "All ones": a failed read, a damaged area.
inline constexpr std::uint32_t kFailed = 0xFFFFFFFFu;

// A *.MSG file is read up to this many bytes, its header included; what
// lies beyond is cut. The message opens with the text that fits, its
// header can be written back (the whole file is kept), and a text write to
// it is refused with kErrTooBig.
inline constexpr std::uint32_t kMsgFileLimit = 4u * 1024 * 1024;

// Reasons kept for LastError().
inline constexpr std::uint16_t kErrNone = 0;
inline constexpr std::uint16_t kErrBadHandle = 1;
inline constexpr std::uint16_t kErrCorrupt = 2;      // damaged file
inline constexpr std::uint16_t kErrNoMemory = 3;
inline constexpr std::uint16_t kErrNoSpace = 4;      // a write failed
inline constexpr std::uint16_t kErrNoEntry = 5;      // does not exist or can't be created
inline constexpr std::uint16_t kErrBadArgument = 6;
inline constexpr std::uint16_t kErrMessagesOpen = 7; // area closed with messages open
inline constexpr std::uint16_t kErrNoLock = 8;
inline constexpr std::uint16_t kErrAccess = 10;
inline constexpr std::uint16_t kErrBadMessage = 11;  // damaged message
inline constexpr std::uint16_t kErrTooBig = 12;

// Attribute bits.
inline constexpr std::uint32_t kAttrPrivate = 0x0001;
inline constexpr std::uint32_t kAttrCrash = 0x0002;
inline constexpr std::uint32_t kAttrReceived = 0x0004;
inline constexpr std::uint32_t kAttrSent = 0x0008;
inline constexpr std::uint32_t kAttrFile = 0x0010;
inline constexpr std::uint32_t kAttrTransit = 0x0020;
inline constexpr std::uint32_t kAttrOrphan = 0x0040;
inline constexpr std::uint32_t kAttrKill = 0x0080;
inline constexpr std::uint32_t kAttrLocal = 0x0100;
inline constexpr std::uint32_t kAttrHold = 0x0200;
inline constexpr std::uint32_t kAttrReserved = 0x0400;
inline constexpr std::uint32_t kAttrFileRequest = 0x0800;
inline constexpr std::uint32_t kAttrReceiptRequest = 0x1000;
inline constexpr std::uint32_t kAttrIsReceipt = 0x2000;
inline constexpr std::uint32_t kAttrAudit = 0x4000;
inline constexpr std::uint32_t kAttrUpdate = 0x8000;
inline constexpr std::uint32_t kAttrScanned = 0x00010000u;
inline constexpr std::uint32_t kAttrUniqueIdValid = 0x00020000u;

struct Address {
    std::uint16_t zone = 0;
    std::uint16_t net = 0;
    std::uint16_t node = 0;
    std::uint16_t point = 0;
};

// A packed DOS date and time: date bits 0-4 day, 5-8 month, 9-15 years
// since 1980; time bits 0-4 seconds/2, 5-10 minutes, 11-15 hours.
struct Stamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The 238-byte message header, field for field as Squish stores it.
inline constexpr std::size_t kHeaderSize = 238;
struct Header {
    std::uint32_t attr = 0;
    char from[36] = {};
    char to[36] = {};
    char subject[72] = {};
    Address orig;
    Address dest;
    Stamp written;
    Stamp arrived;
    std::int16_t utc_offset = 0;
    std::uint32_t reply_to = 0;
    std::uint32_t replies[9] = {};
    std::uint32_t unique_id = 0;
    char ftsc_date[20] = {};
};

// The header's on-disk form (238 bytes, little-endian) and back.
void EncodeHeader(const Header& header, unsigned char out[kHeaderSize]);
void DecodeHeader(const unsigned char in[kHeaderSize], Header* header);

// The start-up record handed to OpenApi: 30 bytes, of which the program
// sets only the default zone (given to *.MSG messages without an INTL line).
struct StartupInfo {
    std::uint16_t required_version = 0;
    std::uint16_t default_zone = 0;
    unsigned char reserved[26] = {};
};

struct Area;
struct Message;

// Opens and closes the library; neither can fail (OpenApi only takes the
// start-up record's default zone).
void OpenApi(const StartupInfo& info);
void CloseApi();

// Why the last failed call failed (kErr...).
std::uint16_t LastError();

// Opens an area: path is a directory (kind 1, with or without a trailing
// separator) or a Squish or JAM base path without extension (kinds 2 and
// 8), found in any case. Null on failure.
Area* OpenArea(std::string_view path, std::uint16_t mode, std::uint16_t kind);
// Closes the area: a lock still held is released as by UnlockArea, and
// what was written is flushed to disk. 0, or -1 (kErrMessagesOpen: the
// area stays open; kErrNoSpace: a write or the flush failed, the area is
// closed all the same). A closed handle is no handle (kErrBadHandle).
int CloseArea(Area* area);

// The highest message number (Squish and JAM: the number of messages;
// *.MSG: the largest file number), kFailed when the area is damaged.
std::uint32_t HighestNumber(Area* area);
std::uint32_t MessageCount(Area* area);
// The number of the message last opened (0 before any).
std::uint32_t CurrentNumber(Area* area);

// Opens message number (1..highest, or a special number) for reading
// (kMsgRead), reading and writing (kMsgReadWrite), or creates a new one
// (kMsgCreate with number 0). Null on failure. Opening a Squish message
// reads its headers; its control information and text are read when they
// are asked for. A walk by consecutive numbers reads the file ahead and
// takes its messages from what it read while they lie in it whole, so what
// another process changed meanwhile shows from the walk's next read of the
// file on; HighestNumber and every message opened out of a walk read the
// area afresh, and what this process writes shows at once.
Message* OpenMessage(Area* area, std::uint16_t mode, std::uint32_t number);
int CloseMessage(Message* message);

// Fills what is asked for: the header (when not null), text_count bytes of
// text from text_offset (when text is not null), control_count bytes of
// control information (when control is not null). Returns the number of
// text bytes read, kFailed on failure.
std::uint32_t ReadMessage(Message* message, Header* header, std::uint32_t text_offset,
                          std::uint32_t text_count, char* text, std::uint32_t control_count,
                          char* control);

// Writes a message. On a new message (kMsgCreate) the first write fixes its
// size: total_length bytes of text room (text_length written, zeros after)
// and control_length bytes of control information. append continues the
// text where the previous write ended. On an existing message, a write with
// no text and no control (lengths 0) rewrites the header only. 0 or -1.
// A Squish message gets its unique id (and the unique-id-valid bit) from the
// area when it is first written; later writes stay within the room fixed
// then (kErrTooBig otherwise) and fail (kErrBadMessage) once another
// handle deleted the message, even when a new message took its place. A
// *.MSG message ignores total_length: its text ends at the first zero byte
// and one zero byte closes the file.
// A JAM message keeps its header fields, control information and text in
// JAM's own form (jam_format.h): names, subject and addresses as fields of
// their own, read back cut to 35, 35 and 71 bytes; the attribute bits that
// JAM has; no unique id or UTC offset, and of the nine replies the first,
// seventh, eighth and ninth (JAM's first reply, cost, times read and next
// reply); the control information as entries of their own, read back with an INTL
// line and FMPT and TOPT lines in front; the text up to its first zero
// byte, its SEEN-BY, PATH and Via lines read back at its end. Neither block
// reads back with a closing zero byte. Its first write fixes the text room
// as for Squish; a header written back that reads as stored keeps every
// field's stored form.
int WriteMessage(Message* message, bool append, const Header* header, const char* text,
                 std::uint32_t text_length, std::uint32_t total_length,
                 std::uint32_t control_length, const char* control);

// Deletes a message; the numbers above it move down by one (Squish, JAM) or
// leave a gap (*.MSG). 0 or -1.
int KillMessage(Area* area, std::uint32_t number);

// Locks the area against other writers, waiting for the lock (a Squish or
// JAM area; a *.MSG area needs none). 0 or -1. Locks nest: the lock is
// released by the UnlockArea that matches the first LockArea; UnlockArea
// without a lock fails with kErrNoLock. A write or kill while the caller
// holds no lock takes the lock for itself and is in the files when it
// returns. While a Squish or JAM area is locked its new messages,
// deletions and index stay in memory (new messages in large writes to the
// end of the data files, which the area does not count yet) and the handle
// reads them at once;
// another process, or another handle, reads the area as it was when the
// lock was taken. The release writes everything: the message frames first,
// flushed to disk, then the index and the base header that point at them.
// When a write under the lock failed, nothing of it is written: the later
// changes fail and so does UnlockArea (kErrNoSpace). A header or text
// written back to a message the area had before goes to the file at once.
// Within one process, only one handle of an area holds its lock: another
// handle's LockArea, write or kill fails with kErrNoLock meanwhile.
int LockArea(Area* area);
int UnlockArea(Area* area);

// The message's text length and control-information length.
std::uint32_t TextLength(Message* message);
std::uint32_t ControlLength(Message* message);

}  // namespace msgapi
