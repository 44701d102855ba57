// The control-information and text blocks built in the work buffers.
#include "gateway/msgbase/message_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tollpost {
namespace {

// Work buffers over vectors, with guard bytes after each buffer's size so a
// write past it shows.
struct Buffers {
    static constexpr char kGuard = '#';
    explicit Buffers(std::size_t control_size, std::size_t text_size = 64)
        : control(control_size + 8, kGuard), text(text_size + 8, kGuard) {
        work.ControlBuffer = control.data();
        work.ControlBufferSize = control_size;
        work.TextBuffer = text.data();
        work.TextBufferSize = text_size;
    }
    std::string Control(std::size_t length) const { return std::string(control.data(), length); }
    std::string Text(std::size_t length) const { return std::string(text.data(), length); }
    bool GuardsIntact() const {
        for (std::size_t i = work.ControlBufferSize; i < control.size(); ++i)
            if (control[i] != kGuard) return false;
        for (std::size_t i = work.TextBufferSize; i < text.size(); ++i)
            if (text[i] != kGuard) return false;
        return true;
    }
    std::vector<char> control;
    std::vector<char> text;
    WorkBuffers work;
};

TEST(ControlBlock, EntriesInOrderWithOneClosingZeroCounted) {
    Buffers b(256);
    b.work.ControlEnd = b.work.ControlStart = 99;  // left over from an earlier message
    StartControlBlock(&b.work);
    EXPECT_EQ(ControlBlockLength(b.work), 1u);
    EXPECT_EQ(b.Control(1), std::string(1, '\0'));

    AddControlEntry(&b.work, "PID: Tollpost Vers 1.11d ");
    AddControlEntry(&b.work, "MSGID: 1:2/3 5f3a1c");
    AddControlEntry(&b.work, "To: joe@example.com\nand the rest");
    AddControlEntry(&b.work, "");
    FinishControlBlock(&b.work);

    const std::string want = std::string("\x01PID: Tollpost Vers 1.11d ") +
                             "\x01MSGID: 1:2/3 5f3a1c" + "\x01To: joe@example.com" + "\x01" +
                             std::string(1, '\0');
    EXPECT_EQ(ControlBlockLength(b.work), want.size());
    EXPECT_EQ(b.Control(want.size()), want);
    EXPECT_EQ(b.work.ControlStart, 0u);
    EXPECT_EQ(b.work.ControlEnd, want.size() - 1);
}

TEST(ControlBlock, OverflowIsCutToFitAndNeverPassesTheBuffer) {
    struct Case {
        std::size_t size;
        std::vector<std::string> lines;
        std::string block;  // what the buffer holds, closing zero included
    };
    const Case cases[] = {
        {8, {"abcdefghij"}, std::string("\x01" "abcdef\0", 8)},
        {8, {"abc", "defgh"}, std::string("\x01" "abc\x01" "de\0", 8)},
        {8, {"abcdef", "more"}, std::string("\x01" "abcdef\0", 8)},   // full: nothing more
        {8, {"abcdefg", "x"}, std::string("\x01" "abcdef\0", 8)},
        {2, {"abc"}, std::string("\x01\0", 2)},
        {1, {"abc"}, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " first " + c.lines.front());
        Buffers b(c.size);
        StartControlBlock(&b.work);
        for (const std::string& line : c.lines) AddControlEntry(&b.work, line);
        FinishControlBlock(&b.work);
        EXPECT_EQ(ControlBlockLength(b.work), c.block.size());
        EXPECT_EQ(b.Control(c.block.size()), c.block);
        EXPECT_TRUE(b.GuardsIntact());
    }
}

TEST(TextBlock, EachLineEndsWithOneCarriageReturnAndTheZeroIsCounted) {
    Buffers b(16, 64);
    TextBlock block;
    StartTextBlock(&b.work, &block);
    EXPECT_EQ(TextBlockLength(block), 1u);
    EXPECT_EQ(b.Text(1), std::string(1, '\0'));

    for (const char* line : {"Hello,", "", "the body."}) AddTextLine(&b.work, &block, line);
    const std::string want = std::string("Hello,\r\rthe body.\r") + std::string(1, '\0');
    EXPECT_EQ(TextBlockLength(block), want.size());
    EXPECT_EQ(b.Text(want.size()), want);
    EXPECT_EQ(block.end, want.size() - 1);
}

TEST(TextBlock, OverflowIsCutToFitAndNeverPassesTheBuffer) {
    struct Case {
        std::size_t size;
        std::vector<std::string> lines;
        std::string block;
    };
    const Case cases[] = {
        {6, {"abcdef"}, std::string("abcd\r\0", 6)},
        {6, {"ab", "cdef"}, std::string("ab\rc\r\0", 6)},
        {6, {"abcd", "e"}, std::string("abcd\r\0", 6)},  // full: nothing more
        {2, {"abc"}, std::string("\r\0", 2)},
        {1, {"abc"}, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " first " + c.lines.front());
        Buffers b(16, c.size);
        TextBlock block;
        StartTextBlock(&b.work, &block);
        for (const std::string& line : c.lines) AddTextLine(&b.work, &block, line);
        EXPECT_EQ(TextBlockLength(block), c.block.size());
        EXPECT_EQ(b.Text(c.block.size()), c.block);
        EXPECT_TRUE(b.GuardsIntact());
    }
}

TEST(Blocks, PositionsReturnTheirZeroByte) {
    char buffer[32];
    std::size_t end = AppendKludge(buffer, sizeof buffer, 0, "A");
    end = AppendKludge(buffer, sizeof buffer, end, "B\nC");
    EXPECT_EQ(end, 4u);
    EXPECT_EQ(std::string(buffer, 5), std::string("\x01" "A\x01" "B\0", 5));
    end = AppendTextLine(buffer, sizeof buffer, 0, "xy");
    end = AppendTextLine(buffer, sizeof buffer, end, "z");
    EXPECT_EQ(end, 5u);
    EXPECT_EQ(std::string(buffer, 6), std::string("xy\rz\r\0", 6));
    EXPECT_EQ(AppendTextLine(buffer, sizeof buffer, 40, "beyond"), 40u);
}

}  // namespace
}  // namespace tollpost
