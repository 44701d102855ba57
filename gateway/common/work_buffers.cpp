// Work buffers (see work_buffers.h).
#include "gateway/common/work_buffers.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace tollpost {

namespace {

// Tries the large sizes from the largest down; returns the size had, or 0.
std::size_t AllocateLarge(char** buffer, Allocator allocate) {
    for (std::size_t size : kLargeBufferSizes) {
        *buffer = static_cast<char*>(allocate(size));
        if (*buffer != nullptr) return size;
    }
    return 0;
}

bool AllocatePool(NamePool& pool, Allocator allocate) {
    pool.size = AllocateLarge(&pool.data, allocate);
    pool.count = 0;
    pool.capacity = pool.size / kNameRoom;
    pool.starts[0] = 0;  // the first name starts at the buffer's start
    return pool.data != nullptr;
}

void ReleasePool(NamePool& pool, Releaser release) {
    release(pool.data);
    pool.data = nullptr;
    pool.size = pool.count = pool.capacity = 0;
}

void ReleaseAreas(AreaList& list) {
    std::vector<AreaSpec>().swap(list.records);
    list.capacity = 0;
}

}  // namespace

bool AllocateWorkBuffers(WorkBuffers& b, Allocator allocate) {
    if (allocate == nullptr) allocate = std::malloc;

    b.TextBufferSize = AllocateLarge(&b.TextBuffer, allocate);
    if (b.TextBuffer == nullptr) return false;
    b.ControlBufferSize = AllocateLarge(&b.ControlBuffer, allocate);
    if (b.ControlBuffer == nullptr) return false;
    if (!AllocatePool(b.InboxNames, allocate)) return false;
    if (!AllocatePool(b.HandledNames, allocate)) return false;

    b.AddressBuffer = static_cast<char*>(allocate(kAddressBufferSize));
    if (b.AddressBuffer == nullptr) return false;
    b.AddressBufferSize = kAddressBufferSize;

    b.ControlEnd = 0;
    b.ControlStart = 0;

    b.AcceptList.records.clear();
    b.ScanList.records.clear();
    return ReserveAreaRoom(b.AcceptList, kAreaListStep) && ReserveAreaRoom(b.ScanList, kAreaListStep);
}

void ReleaseWorkBuffers(WorkBuffers& b, Releaser release) {
    if (release == nullptr) release = std::free;
    release(b.TextBuffer);
    b.TextBuffer = nullptr;
    b.TextBufferSize = 0;
    release(b.ControlBuffer);
    b.ControlBuffer = nullptr;
    b.ControlBufferSize = b.ControlEnd = b.ControlStart = 0;
    ReleasePool(b.InboxNames, release);
    ReleasePool(b.HandledNames, release);
    release(b.AddressBuffer);
    b.AddressBuffer = nullptr;
    b.AddressBufferSize = 0;
    ReleaseAreas(b.AcceptList);
    ReleaseAreas(b.ScanList);
}

bool ReserveAreaRoom(AreaList& list, std::size_t records) {
    // The list is a vector; its allocation failure is the one exception the
    // program meets, and it is turned into a result here.
    try {
        list.records.reserve(records);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    list.capacity = records;
    return true;
}

bool AppendArea(AreaList& list, const AreaSpec& area) {
    if (list.records.size() >= list.capacity &&
        !ReserveAreaRoom(list, list.records.size() + kAreaListStep))
        return false;
    list.records.push_back(area);  // within the reserved room: cannot throw
    return true;
}

}  // namespace tollpost
