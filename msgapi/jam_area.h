// Kind 8: a JAM area, BASE.jhr (base header and message headers), BASE.jdt
// (texts) and BASE.jdx (index); BASE.jlr, the BBS's last-read file, is
// never opened. The records and their translation are jam_format.h; the
// area and message objects behind the handles live here, in two files:
//   jam_area.cpp      opening and creating, what the handle knows of the
//                     area and when it reads it again, the lock and its
//                     session, publishing, closing
//   jam_messages.cpp  opening, reading, writing and deleting messages
//
// Numbers: message n is the n-th index record that holds a header (a
// deleted message's record is all ones), so the numbers above a deleted
// message move down by one, as in Squish. The handle keeps the whole index
// in memory and reads it again (with the base header) whenever the base
// header, or the index file's size or time of change, is not what it was:
// at HighestNumber and at every message opened out of a walk by
// consecutive numbers; a walk reads the header and text files ahead in
// blocks that grow to 128 KB. A header is checked before anything of it is
// handed over: its signature and revision, its subfields within its
// length and the file, its text within the text file; one that is deleted
// or not what its index record says does not open (kErrBadMessage).
//
// Writing follows JAM-001: the area is locked by an fcntl lock on the
// first byte of .jhr; new texts and headers go to the ends of .jdt and
// .jhr; a header that changes size is written anew at the end of .jhr, its
// index record pointed at the new copy and the old copy marked deleted with
// text length 0; a deletion sets the index record to all ones and marks
// its header deleted; every change raises the base header's update
// counter and sets its count of active messages.
//
// The lock session, as for Squish (squish_area.h): from the first call
// under the lock to its release, the index and the base header are read
// once (when they changed since the handle read them) and kept. New texts and headers collect in bounded buffers and go to
// the ends of their files, past what the published index points at; index
// records and the marks of deleted headers wait in memory. When the lock is
// released the texts and headers are written and flushed to disk first,
// then the new index records, the changed ones, the deleted marks and the
// base header. So another process sees the area as it was until then, a
// killed run leaves the area as it was published (its headers past the
// area's last one, which the next session cuts off, and texts that nothing
// points at), and the index never points at a header that is not on disk;
// one killed between its index records and the base header leaves its
// messages published and the base header's count behind, which the next
// lock session writes anew.
// A header written back in place to a message the area had goes to its
// place at once. A write that fails spoils the session: nothing of it is
// published, the files are cut back, and the release reports kErrNoSpace.
// Within one process, only one handle of an area holds its lock; another
// handle's lock, write or kill fails with kErrNoLock meanwhile, and its
// close keeps the header file open until the lock is released (closing
// any descriptor of a file drops the process's fcntl lock on it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "msgapi/internal.h"
#include "msgapi/jam_format.h"
#include "msgapi/lock_session.h"
#include "platform/files.h"

namespace msgapi {
namespace detail {

class JamArea;

// One of the area's files: its descriptor, its end as the handle knows it
// and, in a lock session, the bytes appended at the end that have not been
// written yet.
class JamFile {
public:
    platform::Descriptor fd;
    std::string path;
    std::uint64_t end = 0;    // the logical end: the file and the bytes held back
    bool dirty = false;       // written since its last flush to disk: flushed when the area closes

    // Bytes of the file as the handle has it; the count read.
    std::size_t Read(void* out, std::size_t size, std::uint64_t offset) const;
    // Writes in place below the end; false (kErrNoSpace) on failure.
    bool WriteAt(const void* data, std::size_t size, std::uint64_t offset);
    // Appends at the end, held back while it fits the buffer; the offset
    // where the bytes go, or false on a failed write of the buffer. A
    // second piece (a header's subfields after its fixed part) goes right
    // after the first, in the same write to the file.
    bool Append(const void* data, std::size_t size, std::uint64_t* offset, const void* more = nullptr,
                std::size_t more_size = 0);
    // Writes the bytes held back.
    bool Flush();
    bool Sync();
    // Cuts the file (and what is held back) to size bytes.
    bool Cut(std::uint64_t size);
    // Forgets what is held back (after a cut).
    void Drop() {
        tail_.clear();
        tail_start_ = end;
    }
    // Takes the end from the file itself.
    bool Stat(long long* changed_ns = nullptr);

private:
    std::uint64_t tail_start_ = 0;
    std::vector<unsigned char> tail_;
};

// Bytes of a file read ahead for a walk.
struct JamAhead {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
    std::uint64_t start = 0;
    std::uint64_t writes = 0;   // the process's change count when read
    std::uint64_t reloads = 0;  // the area's reloads when read
    std::size_t asked = 0;      // what its read asked for
};

class JamMessage : public Message {
public:
    explicit JamMessage(JamArea* owner) : owner_(owner) {}

    std::uint32_t Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count, char* text,
                       std::uint32_t control_count, char* control) override;
    int Write(bool append, const Header* header, const char* text, std::uint32_t text_length,
              std::uint32_t total_length, std::uint32_t control_length, const char* control) override;
    std::uint32_t TextLength() override;
    std::uint32_t ControlLength() override;

    // Takes the message's stored header and subfields: checked at once
    // (Adopt, for a header read from the file), or as they are (Take, for
    // the subfields this handle built).
    bool Adopt(const JamFixed& fixed, std::string subfields);
    void Take(const JamFixed& fixed, std::string subfields);
    // The subfields, parsed when first asked for.
    const std::vector<JamSubfield>& Fields();

    JamArea* owner_;
    bool placed_ = false;   // the message has a header (existing, or first write done)
    bool created_ = false;  // made by this handle: each write builds it whole
    bool walk_ = false;     // opened as a step of a walk: its text may be read ahead
    bool forward_ = true;   // the walk goes up
    std::uint32_t record_ = 0;  // its .jdx record
    std::uint32_t offset_ = 0;  // its header's offset in .jhr
    JamFixed fixed_;
    std::string subfield_bytes_;
    std::vector<JamSubfield> fields_;  // views into subfield_bytes_, once parsed
    bool parsed_ = false;
    bool lengths_ = false;  // the two lengths below are worked out
    std::uint32_t control_length_ = 0;
    std::uint32_t trailer_length_ = 0;

    // A created message: what was given, as the writes left it.
    Header header_;
    std::string control_;  // the control block given
    std::string written_;  // the text as written, up to the furthest write
    std::uint32_t room_ = 0;
    std::uint32_t control_room_ = 0;
    std::uint32_t processed_ = 0;  // its date processed, fixed by the first write
    std::uint32_t text_position_ = 0;

private:
    // The text as the message reads (stored text and the lines after it).
    bool WholeText(std::string* out);
};

class JamArea : public SessionArea {
public:
    JamFile header_file_, text_file_, index_file_;
    bool writable_ = false;
    bool identified_ = false;
    unsigned long long device_ = 0, inode_ = 0;

    // What the handle knows of the area, and the state of the files when it
    // was read: read again when the base header, the index file's size or
    // its time of change differ.
    JamBase base_;
    std::array<unsigned char, kJamBaseSize> base_raw_ = {};
    std::vector<JamRecord> records_;
    bool holes_ = false;                // some records are deleted
    std::vector<std::uint32_t> live_;   // with holes_: the records that hold a header, in order
    bool known_ = false;
    long long index_size_seen_ = -1, index_changed_seen_ = -1;
    std::uint64_t reloads_ = 0;         // times the index was read anew
    bool fresh_ = false;                // the last Current() read the index anew

    // The lock session (jam_area.cpp).
    bool appended_ = false;  // texts or headers written past the published ends
    bool tidied_ = false;    // what a killed session left is cut off
    std::uint32_t published_records_ = 0;
    std::uint64_t published_header_end_ = 0, published_text_end_ = 0;
    std::set<std::uint32_t> changed_records_;    // published records the session changed
    std::vector<std::uint32_t> held_deletes_;    // published headers the session deleted

    // The read-ahead of a walk (jam_messages.cpp).
    JamAhead header_ahead_, text_ahead_;
    std::uint32_t walk_last_ = 0;  // the message opened last, 0 after HighestNumber

    // jam_area.cpp
    // Makes the index and the base header current: read at the start of a
    // lock session and kept, checked afresh outside one (not at all when
    // keep is set, for a step of a walk). False (kErrCorrupt) when the base
    // header or index is damaged, kErrNoSpace in a spoiled session.
    bool Current(bool keep = false);
    bool Unchanged(bool* same);
    bool Reload();
    bool ReadBase(unsigned char raw[kJamBaseSize]);
    bool CheckWritable();
    bool TakeLock() override;
    bool ReleaseLock() override;
    bool EndSession() override;
    bool Publish();
    void Rollback();
    void Forget();
    // Cuts off what a killed session left past the area's last header.
    bool Tidy();
    bool WriteRecords(std::uint32_t first, std::uint32_t count);
    bool WriteBase();
    bool Close() override;

    // The numbers: record of message n, and n of a record.
    std::uint32_t Live() const {
        return holes_ ? static_cast<std::uint32_t>(live_.size()) : static_cast<std::uint32_t>(records_.size());
    }
    std::uint32_t RecordOf(std::uint32_t n) const { return holes_ ? live_[n - 1] : n - 1; }
    std::uint32_t NumberOf(std::uint32_t record) const;
    void Number();  // sets holes_ and live_ from records_

    // jam_messages.cpp
    std::uint32_t Highest() override;
    std::uint32_t Count() override;
    Message* Open(std::uint16_t mode, std::uint32_t number) override;
    // Finds message n and checks its header: 1 loaded, 0 does not open
    // (last error set), -1 it is not what its index record says (the
    // handle may know an older index).
    int Load(std::uint32_t n, JamMessage* message, bool step);
    bool ReadAhead(JamFile* file, JamAhead* ahead, void* out, std::size_t size, std::uint64_t offset,
                   bool step, bool forward);
    bool FindRecord(JamMessage* message);
    bool Store(JamMessage* message, JamFixed fixed, std::string subfields, const std::string* text);
    bool Place(JamMessage* message, JamFixed fixed, std::string subfields, const std::string& text);
    bool MarkDeleted(std::uint32_t offset);
    int Kill(std::uint32_t number) override;
};

// Counts the changes this process makes to what any JAM area reads: a
// read-ahead made before the last one no longer holds.
void JamWrote();
std::uint64_t JamWrites();

}  // namespace detail
}  // namespace msgapi
