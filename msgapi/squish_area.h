// Kind 2: a Squish area, BASE.sqd (base header and message frames) and
// BASE.sqi (one 12-byte index record per message). The area and message
// objects behind the handles, shared by the files that implement them:
//   squish_area.cpp      opening, the lock and its session, closing
//   squish_frames.cpp    base header and frames: the data file as the
//                        session has it, and the checks of the frame lists
//   squish_index.cpp     the index (squish_index.h)
//   squish_messages.cpp  reading, writing and deleting messages
//
// A reader follows the index: message n is index record n-1, and its frame
// is checked (frame id, type, lengths within the frame and the file) before
// anything of it is handed over. Opening a message reads its frame header
// and message header only; its control information and text are read when
// they are asked for. A walk by consecutive numbers (up or down) reads the
// data file ahead in blocks that grow to 128 KB, and takes each message
// from its block while the message lies in it whole. Outside a lock session the
// base header is read again whenever the reader goes to the file (and by
// every HighestNumber), not for each message a block serves: another
// process's change shows from the reader's next read of the file on. A
// writer works under the area lock and keeps the base header, the frame
// list, the free list and the index consistent.
//
// The lock session: from the first call under the lock to its release, the
// base header and the index are read once and kept in memory, and so are
// the changes to the frame headers that are already part of the area (their
// links, a frame deleted). New frames at the end of the file collect in a
// bounded buffer and go to the file in large writes; a message placed in a
// free frame goes into its bytes at once, its frame header waits. So the
// frame lists, the index and the base header stay as they were until the
// session ends; then the frames are written and flushed to disk first, and
// the index and the base header after them. Another process that reads the
// area meanwhile sees it as it was when the lock was taken, a crash before
// the release leaves the old state, and the index never points at frames
// that did not reach the disk. (A header or text written back to a message
// the area already has goes to its place at once: it stays that message.) A
// frame deleted in a session is not reused before the session ends, because
// the published index still points at it. A write or deletion without the
// caller's lock is a session of its own. A write that fails in a session
// spoils it: nothing of it is published, and the release of the lock
// reports the failure. The fcntl lock belongs to the process, so the
// library itself keeps a second handle of the same process out of an area
// that one handle holds locked: its session would work from a base header
// and index that the other one is about to replace.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgapi/internal.h"
#include "msgapi/squish_frames.h"
#include "msgapi/squish_index.h"
#include "msgapi/lock_session.h"
#include "platform/files.h"

namespace msgapi {
namespace detail {

class SquishArea;

class SquishMessage : public Message {
public:
    explicit SquishMessage(SquishArea* owner) : owner_(owner) {}

    std::uint32_t Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count, char* text,
                       std::uint32_t control_count, char* control) override;
    int Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
              std::uint32_t total_length, std::uint32_t control_length, const char* control) override;
    std::uint32_t TextLength() override { return placed_ ? TextRoom() : 0; }
    std::uint32_t ControlLength() override { return placed_ ? frame_.control_length : 0; }

    std::uint32_t TextRoom() const {
        return frame_.message_length - static_cast<std::uint32_t>(kHeaderSize) - frame_.control_length;
    }
    std::uint64_t ControlStart() const {
        return static_cast<std::uint64_t>(offset_) + kFrameSize + kHeaderSize;
    }
    std::uint64_t TextStart() const { return ControlStart() + frame_.control_length; }

    SquishArea* owner_;
    bool placed_ = false;       // the message has a frame (existing, or first write done)
    std::uint32_t offset_ = 0;  // frame offset
    std::uint32_t uid_ = 0;     // unique id in its index record
    FrameHeader frame_;
    unsigned char header_[kHeaderSize];  // filled when the message is placed or loaded
    std::uint32_t text_position_ = 0;  // where an appending write continues

    // Reads bytes of the frame, from the area's read-ahead or the file.
    bool ReadFrameBytes(char* out, std::uint32_t count, std::uint64_t frame_position);
};

class SquishArea : public SessionArea {
public:
    std::string data_path_;
    std::string index_path_;
    platform::Descriptor data_;
    platform::Descriptor index_file_;
    SquishIndex index_;
    bool writable_ = false;
    bool dirty_ = false;  // written since it was opened: flushed when it is closed
    // The data file's identity, to tell the handles of one area apart.
    bool identified_ = false;
    unsigned long long device_ = 0, inode_ = 0;
    BaseHeader base_;
    std::array<unsigned char, kBaseSize> base_raw_ = {};  // as last read

    // The lock session (squish_area.cpp).
    BaseHeader published_;  // the base header as the session found it
    bool frames_ = false;   // the session wrote frames: flushed before the index
    // New frames at the end of the data file, not written yet: tail_ holds
    // the bytes from tail_start_ on; tail_last_ is the last frame in it.
    std::uint32_t tail_start_ = 0;
    std::uint32_t tail_last_ = 0;
    std::vector<unsigned char> tail_;
    // Frame headers of the published area as the session changed them.
    std::map<std::uint32_t, std::array<unsigned char, kFrameSize>> held_frames_;
    std::set<std::uint32_t> freed_;            // frames the session deleted
    std::vector<unsigned char> write_buffer_;  // a message for a reused frame

    // The read-ahead (squish_messages.cpp): bytes of the data file from
    // ahead_start_ on, as ReadData gave them. It holds while neither this
    // process changed any area (WroteData) nor a read of the base header
    // found it changed; a walk by consecutive numbers takes its messages
    // from it while they lie in it whole.
    std::unique_ptr<unsigned char[]> ahead_;
    std::size_t ahead_size_ = 0;
    std::uint64_t ahead_start_ = 0;
    std::uint64_t ahead_asked_ = 0;        // bytes its read asked for
    std::uint64_t ahead_writes_ = 0;       // the process's change count when read
    std::uint64_t ahead_base_ = 0;         // base_changes_ when read
    std::uint64_t base_changes_ = 0;       // base headers read that differed from the one before
    std::uint32_t walk_last_ = 0;          // the message opened last, 0 after HighestNumber

    // squish_area.cpp
    // Makes base_ (and index_) current: read once at the start of a lock
    // session and kept, read afresh outside one (kept there too when keep
    // is set: a step of a walk that the read-ahead may serve). False
    // (kErrCorrupt) when the base header is damaged, kErrNoSpace in a
    // spoiled session.
    bool Current(bool keep = false);
    bool CheckWritable();
    // The lock from outside: the fcntl lock, refused (kErrNoLock) while
    // another handle of this process holds the area locked.
    bool TakeLock() override;
    bool ReleaseLock() override;
    bool EndSession() override;  // publishes (or drops) the session and forgets it
    bool Publish();
    void Forget();
    bool Close() override;

    // squish_frames.cpp
    bool ReadBase();
    bool WriteBase();
    // Bytes of the data file as the session has them; the count read.
    std::size_t ReadData(void* out, std::size_t size, std::uint64_t offset);
    // Writes message bytes in place (in the session's buffer where they lie
    // there); false (kErrNoSpace) when the write failed.
    bool WriteData(const void* data, std::size_t size, std::uint64_t offset);
    // Room for a new frame at the end of the file, in the session's buffer.
    unsigned char* TailFrame(std::uint32_t offset, std::size_t size);
    bool FlushTail(bool keep_last);
    bool ReadFrame(std::uint32_t offset, FrameHeader* frame);
    // Changes a frame header of the area, or one link field of it (kNextField,
    // kPrevField), for the rest of the session. Callers check the frame with
    // IsNeighbour or IsListEnd first, before any change, so that a damaged
    // link never makes a write land in another frame's bytes or cut the
    // other messages out of the list.
    bool HoldFrame(std::uint32_t offset, const FrameHeader& frame);
    bool WriteLink(std::uint32_t offset, std::uint32_t field, std::uint32_t value);
    bool PatchFrame(std::uint32_t offset, std::uint32_t at, const unsigned char* bytes, std::size_t size);
    bool IsMessageFrame(std::uint32_t n, std::uint32_t offset);
    bool IsListEnd(std::uint32_t offset, std::uint16_t type);
    bool IsNeighbour(std::uint32_t neighbour, bool previous, std::uint32_t offset, std::uint16_t type,
                     std::uint32_t list_end);
    bool HoldsMessage(std::uint32_t begin, std::uint64_t end, bool* holds);

    // squish_messages.cpp
    std::uint32_t Highest() override;
    std::uint32_t Count() override { return Highest(); }
    Message* Open(std::uint16_t mode, std::uint32_t number) override;
    // Finds message n and checks its frame: 1 when it is loaded, 0 when it
    // does not open (last error set), -1 when only_ahead is set and the
    // read-ahead does not hold it.
    int Load(std::uint32_t n, SquishMessage* message, bool only_ahead);
    bool AheadCurrent() const;
    bool AheadHolds(std::uint64_t offset, std::uint64_t size) const;
    // Reads bytes of the data file for a message: from the read-ahead where
    // they lie in it, else as ReadData.
    std::size_t ReadMessageData(void* out, std::size_t size, std::uint64_t offset);
    bool Place(SquishMessage* message, const Header* header, const char* text, std::uint32_t text_length,
               std::uint32_t total_length, std::uint32_t control_length, const char* control);
    // The free frame that a new message of `needed` bytes takes (offset 0: none).
    bool FindFreeFrame(std::uint32_t needed, std::uint32_t* offset, FrameHeader* frame);
    bool FindRecord(SquishMessage* message, std::uint32_t* record);
    bool RewriteHeader(SquishMessage* message, std::uint32_t record, const Header& header);
    int Kill(std::uint32_t number) override;
};

std::uint32_t IndexHash(const Header& header);

// Counts the changes this process makes to what any Squish area reads
// (squish_frames.cpp): a read-ahead made before the last one no longer
// holds.
void WroteData();
std::uint64_t DataWrites();

}  // namespace detail
}  // namespace msgapi
