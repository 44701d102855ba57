// The two blocks that travel with a message header: the control
// information and the text.
//
// Control information is a run of entries, each the byte 0x01 and one line
// without its line end, with a zero byte after the last entry. Text is a
// run of lines, each followed by one carriage return (the message base's
// line end), with a zero byte after the last line. Both lengths handed to
// the library count that closing zero byte.
//
// Every write is bounded by its buffer: a line that does not fit is cut to
// fit, and the closing zero byte always stays inside the buffer. Positions
// are offsets into the buffer; a block's end is where its zero byte lies,
// which is also where the next entry or line starts. Nothing here fails;
// a buffer holds at least its zero byte (the run's work buffers always do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/common/settings.h"

namespace tollpost {

// Writes at position the byte 0x01 and the line up to its first line feed
// (or zero byte), cut so that a zero byte still fits after it, then that
// zero byte. Returns the position of the zero byte. A position with no
// room left in the buffer is returned as it is and nothing is written.
std::size_t AppendKludge(char* buffer, std::size_t size, std::size_t position,
                         std::string_view line);

// Writes at position the line, one carriage return and a zero byte; the
// line is cut so that its carriage return and the zero byte fit. Returns
// the position of the zero byte, bounded like AppendKludge.
std::size_t AppendTextLine(char* buffer, std::size_t size, std::size_t position,
                           std::string_view line);

// The control block in WorkBuffers::ControlBuffer: ControlStart holds the
// block's start, ControlEnd its end (the position of its zero byte).

// An empty block at the start of the buffer.
void StartControlBlock(WorkBuffers* buffers);
// One entry at the end of the block (AppendKludge).
void AddControlEntry(WorkBuffers* buffers, std::string_view line);
// The zero byte after the last entry (an empty block is that byte alone).
void FinishControlBlock(WorkBuffers* buffers);
// The length for the library: the entries and the closing zero byte.
std::uint32_t ControlBlockLength(const WorkBuffers& buffers);

// A text block in WorkBuffers::TextBuffer: its start and the position of
// its closing zero byte.
struct TextBlock {
    std::size_t start = 0;
    std::size_t end = 0;
};

// An empty block (its zero byte alone) at the start of the buffer.
void StartTextBlock(WorkBuffers* buffers, TextBlock* block);
// One line at the end of the block (AppendTextLine).
void AddTextLine(WorkBuffers* buffers, TextBlock* block, std::string_view line);
// The length for the library: the lines and the closing zero byte.
std::uint32_t TextBlockLength(const TextBlock& block);

}  // namespace tollpost
