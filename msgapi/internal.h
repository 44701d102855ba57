// Inner structure of the message-base library: the area and message objects
// behind the opaque handles of msgapi.h, and helpers shared by both kinds.
//
// An Area is a polymorphic object (one subclass per storage kind); the
// public functions in msgapi.cpp check that a handle is one of the live
// areas or messages they handed out (never by looking into the memory it
// points at, which may have been freed) and dispatch to it. Every
// operation sets the library's last error on failure through SetError().
#pragma once

#include <cstdint>
#include <string>

#include "msgapi/msgapi.h"

namespace msgapi {

namespace detail {

void SetError(std::uint16_t code);
std::uint16_t DefaultZone();

// The index hash of a to-name (at most 36 bytes, ended by a zero or the field).
std::uint32_t NameHash(const char* name, std::size_t field_size);

// The old text date "DD Mon YY  HH:MM:SS" of a packed date and time, into
// a 20-byte field (zero-terminated).
void FormatTextDate(Stamp stamp, char out[20]);

// The number a special number (kMsgCurrent, kMsgPrevious, kMsgNext) stands
// for in an area numbered 1 to its count without gaps (Squish, JAM), the
// message last opened being `current`; 0 when there is none before it.
// Any other number stands for itself.
inline std::uint32_t ResolveNumber(std::uint32_t number, std::uint32_t current) {
    if (number == kMsgCurrent) return current;
    if (number == kMsgPrevious) return current > 0 ? current - 1 : 0;
    if (number == kMsgNext) return current + 1;
    return number;
}

}  // namespace detail

struct Area {
    std::uint16_t kind = 0;
    std::uint32_t current = 0;   // number of the message last opened
    int open_messages = 0;

    virtual ~Area() = default;
    virtual std::uint32_t Highest() = 0;
    virtual std::uint32_t Count() = 0;
    virtual Message* Open(std::uint16_t mode, std::uint32_t number) = 0;
    virtual int Kill(std::uint32_t number) = 0;
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
    // Flushes and releases what the area holds; false when a flush failed.
    virtual bool Close() = 0;
};

struct Message {
    Area* area = nullptr;
    std::uint16_t mode = 0;
    std::uint32_t number = 0;

    virtual ~Message() = default;
    virtual std::uint32_t Read(Header* header, std::uint32_t text_offset, std::uint32_t text_count,
                               char* text, std::uint32_t control_count, char* control) = 0;
    virtual int Write(bool append, const Header* header, const char* text,
                      std::uint32_t text_length, std::uint32_t total_length,
                      std::uint32_t control_length, const char* control) = 0;
    virtual std::uint32_t TextLength() = 0;
    virtual std::uint32_t ControlLength() = 0;
    // Called on close; false when finishing the message failed.
    virtual bool Finish() { return true; }
};

namespace detail {

// Opening the two kinds; null with the last error set on failure.
Area* OpenSquishArea(std::string_view base_path, std::uint16_t mode);
Area* OpenMsgArea(std::string_view directory, std::uint16_t mode);
Area* OpenJamArea(std::string_view base_path, std::uint16_t mode);

}  // namespace detail

}  // namespace msgapi
