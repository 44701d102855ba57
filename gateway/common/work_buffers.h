// The work buffers of a run: allocated once at its start, with fallback
// sizes for the four large ones, and released at its end.
//
// All of them are plain heap memory from the allocator given (malloc by
// default), so a part that grows the AddressBuffer does it with realloc.
// A buffer that cannot be had at all is reported by the caller with
// kOutOfMemoryMessage and exit code kExitOutOfMemory.
#pragma once

#include <cstddef>

#include "gateway/common/exit_codes.h"
#include "gateway/common/settings.h"

namespace tollpost {

inline constexpr std::size_t kLargeBufferSizes[] = {65530, 49146, 32762, 16378};
inline constexpr std::size_t kAddressBufferSize = 16384;  // also the growth step
inline constexpr std::size_t kAreaListStep = 4;
inline constexpr std::size_t kNameRoom = 256;  // a name pool holds size / 256 names

inline constexpr char kOutOfMemoryMessage[] = "Out of Memory allocating buffers\n";

using Allocator = void* (*)(std::size_t);
using Releaser = void (*)(void*);

// Allocates every work buffer in its order and sets its bookkeeping.
// Returns false when one cannot be had; what was had stays recorded, so
// ReleaseWorkBuffers frees it.
bool AllocateWorkBuffers(WorkBuffers& buffers, Allocator allocate = nullptr);

// Frees the buffers in their release order: TextBuffer, ControlBuffer,
// InboxNames, HandledNames, AddressBuffer, AcceptList, ScanList.
void ReleaseWorkBuffers(WorkBuffers& buffers, Releaser release = nullptr);

// Makes room for `records` areas in the list (capacity = records); false
// when the room cannot be had.
bool ReserveAreaRoom(AreaList& list, std::size_t records);

// Appends an area, growing the room by kAreaListStep records when the list
// is full; false when the room cannot be grown.
bool AppendArea(AreaList& list, const AreaSpec& area);

}  // namespace tollpost
