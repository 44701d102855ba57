// The two fixed records of a Squish data file (BASE.sqd): the 256-byte base
// header at its start and the 28-byte header of every frame.
//
// Pure translation on bytes in memory, with the plausibility checks that
// decide whether a base header can be trusted at all; reading and writing
// the file is the area's (squish_area.h).
#pragma once

#include <cstdint>

namespace msgapi {
namespace detail {

inline constexpr std::uint32_t kFrameId = 0xAFAE4453u;
inline constexpr std::uint32_t kBaseSize = 256;
inline constexpr std::uint32_t kFrameSize = 28;
inline constexpr std::uint16_t kFrameNormal = 0;
inline constexpr std::uint16_t kFrameFree = 1;

struct BaseHeader {
    std::uint16_t length = kBaseSize;
    std::uint16_t reserved = 0;
    std::uint32_t count = 0;
    std::uint32_t highest = 0;
    std::uint32_t skip = 0;
    std::uint32_t high_water = 0;
    std::uint32_t next_uid = 1;
    char name[80] = {};
    std::uint32_t first_frame = 0;
    std::uint32_t last_frame = 0;
    std::uint32_t first_free = 0;
    std::uint32_t last_free = 0;
    std::uint32_t end = kBaseSize;
    std::uint32_t max_messages = 0;
    std::uint16_t keep_days = 0;
    std::uint16_t frame_header_size = kFrameSize;
    unsigned char rest[124] = {};

    void Decode(const unsigned char* p);
    void Encode(unsigned char* p) const;

    // A frame offset of this header points inside the frame area.
    bool FrameOffsetOk(std::uint32_t offset) const;
    // The header can describe an area at all: its own lengths, its list
    // ends inside the frame area, and room for a frame per message.
    bool Plausible() const;
};

struct FrameHeader {
    std::uint32_t id = kFrameId;
    std::uint32_t next = 0;
    std::uint32_t prev = 0;
    std::uint32_t frame_length = 0;
    std::uint32_t message_length = 0;
    std::uint32_t control_length = 0;
    std::uint16_t type = kFrameNormal;
    std::uint16_t reserved = 0;

    void Decode(const unsigned char* p);
    void Encode(unsigned char* p) const;
};

// Offsets of the link fields inside a frame header.
inline constexpr std::uint32_t kNextField = 4;
inline constexpr std::uint32_t kPrevField = 8;

}  // namespace detail
}  // namespace msgapi
