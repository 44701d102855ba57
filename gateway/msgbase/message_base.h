// The gateway's door to the message areas: every pass over the message base
// opens the library, its areas and their messages here, and nowhere else.
//
// A pass opens the library first (OpenMessageBase) and closes it at its end
// (CloseMessageBase). Areas are opened by path and kind in mode 0 (the area
// must exist) and walked by the library's next and previous numbers, never
// by probing every number up to the highest. AreaHandle and MessageHandle
// close themselves when they go out of scope; CloseArea says whether what
// was written reached the disk.
//
// Failures that end the run go through the run's fatal path (exit code 255):
//   area:     "Can't open area \"PATH\"\n" and, by the library's reason,
//             "Out of Memory.\n", "Does not exist or Can't be created\n" or
//             "Area is Corrupt.\n"
//   highest number all ones: the area is closed, then
//             "OPERATION: Email Area is Corrupt\n"
//   lock:     "OPERATION: Can't lock area \"PATH\"\n"
// where OPERATION names the pass that failed (ScanOut, CountOutbound,
// ScanIn, ...). Before the run ends, every open message and area is closed,
// so what was written so far is flushed. Other failures (a message that
// cannot be read or written) are returned to the caller, which reports them
// and goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/common/settings.h"
#include "gateway/msgbase/message_header.h"

namespace tollpost {

// Opens the library; the start-up record is zero but for the default zone,
// the zone of the own address (settings.OwnAddress.zone).
void OpenMessageBase(const Settings& settings);
// Closes every area still open, then the library.
void CloseMessageBase();

// An open area. Moving hands the area on; destroying closes it.
class AreaHandle {
public:
    AreaHandle() = default;
    ~AreaHandle();
    AreaHandle(AreaHandle&& other) noexcept;
    AreaHandle& operator=(AreaHandle&& other) noexcept;
    AreaHandle(const AreaHandle&) = delete;
    AreaHandle& operator=(const AreaHandle&) = delete;

    bool is_open() const { return slot_ != nullptr; }
    const std::string& path() const { return path_; }

private:
    friend struct AreaAccess;
    void* slot_ = nullptr;  // the library's area, through the open-area registry
    std::string path_;
};

// An open message of an area. Moving hands it on; destroying closes it.
class MessageHandle {
public:
    MessageHandle() = default;
    ~MessageHandle();
    MessageHandle(MessageHandle&& other) noexcept;
    MessageHandle& operator=(MessageHandle&& other) noexcept;
    MessageHandle(const MessageHandle&) = delete;
    MessageHandle& operator=(const MessageHandle&) = delete;

    bool is_open() const { return slot_ != nullptr; }
    // The message's number in its area (0 when none is open).
    std::uint32_t number() const { return number_; }

private:
    friend struct AreaAccess;
    void* slot_ = nullptr;
    std::uint32_t number_ = 0;
};

// Opens an existing area (mode 0) of the kind (kAreaKindMsg,
// kAreaKindSquish or kAreaKindJam); the path is printed as given when it
// fails.
AreaHandle OpenAreaOrExit(std::string_view path, std::uint16_t kind);
AreaHandle OpenAreaOrExit(const AreaSpec& area);
AreaHandle OpenAreaOrExit(const AreaSetting& area);

// Closes the area: false when what was written could not be flushed (the
// handle is closed all the same). Closing a closed handle is true.
bool CloseArea(AreaHandle* area);

// The area's highest message number; an area the library finds damaged
// (all ones) is closed and ends the run, naming the operation.
std::uint32_t HighestNumberOrExit(AreaHandle* area, const char* operation);

// Locks the area against other writers, waiting for the lock; a lock that
// cannot be had ends the run. UnlockArea writes what the lock held back
// (the index) and releases it: false when that write failed.
void LockAreaOrExit(AreaHandle* area, const char* operation);
bool UnlockArea(AreaHandle* area);

enum class MessageAccess { Read, ReadWrite };

// The message after the one last opened in this area (the first message
// when none was opened yet), or an empty handle when there is none.
MessageHandle OpenNextMessage(AreaHandle* area, MessageAccess access);
// The message before the one last opened, or an empty handle.
MessageHandle OpenPreviousMessage(AreaHandle* area, MessageAccess access);
// Message number `number` (1..highest), or an empty handle when it does
// not exist or cannot be opened.
MessageHandle OpenMessageNumber(AreaHandle* area, std::uint32_t number, MessageAccess access);

// Closes the message (also done when the handle goes); false when finishing
// what was written failed.
bool CloseMessage(MessageHandle* message);

// Reads the header alone (no text, no control information); false when the
// message cannot be read.
bool ReadMessageHeader(MessageHandle* message, MessageHeader* header);

// The stored lengths of the text and of the control information.
std::uint32_t StoredTextLength(MessageHandle* message);
std::uint32_t StoredControlLength(MessageHandle* message);

// What ReadMessageBlocks took into the buffers.
struct MessageBlocks {
    std::uint32_t text_length = 0;     // bytes of text in the text buffer
    std::uint32_t control_length = 0;  // bytes of control information
};

// Reads the text from offset 0 and the control information into the
// buffers, each length cut to the size of the buffer that receives it
// (nothing is added: a block holds its own closing zero byte when it fits).
// False when the message cannot be read.
bool ReadMessageBlocks(MessageHandle* message, char* text, std::size_t text_size, char* control,
                       std::size_t control_size, MessageBlocks* got);

// Writes the header back alone (no text, no control information, which
// stay as stored): the sent mark of the outbound scan. False on failure.
bool WriteHeaderBack(MessageHandle* message, const MessageHeader& header);

// A new message at the end of the area, or an empty handle when it cannot
// be created (the toss ends the run with its own words then).
MessageHandle CreateMessage(AreaHandle* area);

// The first write of a new message fixes its size: the header, text_length
// bytes of text with room for total_length bytes, and control_length bytes
// of control information (each length counts its block's closing zero
// byte). AppendMessageText continues the text where the last write ended,
// within that room. False on failure (the library's reason is lost: the
// caller reports the message by its own words).
bool WriteNewMessage(MessageHandle* message, const MessageHeader& header, const char* text,
                     std::uint32_t text_length, std::uint32_t total_length, const char* control,
                     std::uint32_t control_length);
bool AppendMessageText(MessageHandle* message, const char* text, std::uint32_t length);

}  // namespace tollpost
