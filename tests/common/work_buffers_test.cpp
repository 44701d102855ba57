// The work buffers' fallback sizes and their release, with an allocator
// that refuses anything above a limit.
#include "gateway/common/work_buffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tollpost {
namespace {

std::size_t g_limit = 0;          // largest block the test allocator gives
std::size_t g_addressFails = 0;   // when set, a block of exactly this size is refused
std::vector<void*> g_freed;

void* Limited(std::size_t size) {
    if (size > g_limit || size == g_addressFails) return nullptr;
    return std::malloc(size);
}

void Recorded(void* p) {
    g_freed.push_back(p);
    std::free(p);
}

TEST(WorkBuffers, FallbackSizes) {
    const struct {
        std::size_t limit;
        std::size_t size;
        std::size_t names;
    } cases[] = {
        {1 << 20, 65530, 255}, {65529, 49146, 191}, {49146, 49146, 191}, {40000, 32762, 127}, {20000, 16378, 63},
    };
    for (const auto& c : cases) {
        g_limit = c.limit;
        g_addressFails = 0;
        WorkBuffers b;
        ASSERT_TRUE(AllocateWorkBuffers(b, Limited)) << c.limit;
        EXPECT_EQ(b.TextBufferSize, c.size);
        EXPECT_EQ(b.ControlBufferSize, c.size);
        EXPECT_EQ(b.InboxNames.size, c.size);
        EXPECT_EQ(b.HandledNames.size, c.size);
        EXPECT_EQ(b.InboxNames.capacity, c.names);
        EXPECT_EQ(b.HandledNames.capacity, c.names);
        EXPECT_EQ(b.InboxNames.count, 0u);
        EXPECT_EQ(b.InboxNames.starts[0], 0u);
        EXPECT_EQ(b.AddressBufferSize, kAddressBufferSize);
        EXPECT_EQ(b.ControlEnd, 0u);
        EXPECT_EQ(b.ControlStart, 0u);
        EXPECT_EQ(b.AcceptList.capacity, 4u);
        EXPECT_EQ(b.ScanList.capacity, 4u);
        EXPECT_TRUE(b.ScanList.records.empty());

        g_freed.clear();
        std::vector<void*> order = {b.TextBuffer, b.ControlBuffer, b.InboxNames.data, b.HandledNames.data,
                                    b.AddressBuffer};
        ReleaseWorkBuffers(b, Recorded);
        EXPECT_EQ(g_freed, order);
        EXPECT_EQ(b.TextBuffer, nullptr);
    }
}

TEST(WorkBuffers, FailWhenNothingFits) {
    g_limit = 16377;  // not even the smallest large buffer
    g_addressFails = 0;
    WorkBuffers small;
    EXPECT_FALSE(AllocateWorkBuffers(small, Limited));
    ReleaseWorkBuffers(small);

    g_limit = 1 << 20;
    g_addressFails = kAddressBufferSize;
    WorkBuffers noAddress;
    EXPECT_FALSE(AllocateWorkBuffers(noAddress, Limited));
    EXPECT_EQ(noAddress.TextBufferSize, 65530u);
    ReleaseWorkBuffers(noAddress);
}

TEST(WorkBuffers, AreaListGrowsByFour) {
    AreaList list;
    ASSERT_TRUE(ReserveAreaRoom(list, kAreaListStep));
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(AppendArea(list, AreaSpec{}));
    EXPECT_EQ(list.records.size(), 9u);
    EXPECT_EQ(list.capacity, 12u);
}

}  // namespace
}  // namespace tollpost
