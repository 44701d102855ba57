// Control-information and text blocks (see message_blocks.h).
#include "gateway/msgbase/message_blocks.h"

#include <cstring>

namespace tollpost {

namespace {

// The line up to its first byte of stop_at (and never past a zero byte).
std::string_view UpTo(std::string_view line, const char* stop_at) {
    // One memchr per stop byte: each text line of a toss passes here.
    if (line.empty()) return line;
    std::size_t end = line.size();
    if (const void* zero = std::memchr(line.data(), '\0', end))
        end = static_cast<std::size_t>(static_cast<const char*>(zero) - line.data());
    for (const char* stop = stop_at; *stop != '\0'; ++stop)
        if (const void* hit = std::memchr(line.data(), *stop, end))
            end = static_cast<std::size_t>(static_cast<const char*>(hit) - line.data());
    return line.substr(0, end);
}

// Bytes that can still be written at position before the closing zero.
std::size_t Room(std::size_t size, std::size_t position) {
    return position < size ? size - position - 1 : 0;
}

}  // namespace

namespace {

// Writes lead (0 or 1 byte), the line cut to fit, and trail (0 or 1 byte)
// at position, then a zero; returns the position of that zero.
std::size_t AppendEntry(char* buffer, std::size_t size, std::size_t position, std::string_view lead,
                        std::string_view line, std::string_view trail) {
    if (!buffer || position >= size) return position;
    std::size_t room = Room(size, position);
    if (room == 0) {
        buffer[position] = '\0';
        return position;
    }
    std::size_t fixed = lead.size() + trail.size();  // at most 1 byte in all
    if (line.size() > room - fixed) line = line.substr(0, room - fixed);
    for (std::string_view part : {lead, line, trail}) {
        if (!part.empty()) std::memcpy(buffer + position, part.data(), part.size());
        position += part.size();
    }
    buffer[position] = '\0';
    return position;
}

}  // namespace

std::size_t AppendKludge(char* buffer, std::size_t size, std::size_t position,
                         std::string_view line) {
    return AppendEntry(buffer, size, position, "\x01", UpTo(line, "\n"), "");
}

std::size_t AppendTextLine(char* buffer, std::size_t size, std::size_t position,
                           std::string_view line) {
    return AppendEntry(buffer, size, position, "", UpTo(line, ""), "\r");
}

void StartControlBlock(WorkBuffers* buffers) {
    buffers->ControlStart = 0;
    buffers->ControlEnd = 0;
    FinishControlBlock(buffers);
}

void AddControlEntry(WorkBuffers* buffers, std::string_view line) {
    buffers->ControlEnd = AppendKludge(buffers->ControlBuffer, buffers->ControlBufferSize,
                                         buffers->ControlEnd, line);
}

void FinishControlBlock(WorkBuffers* buffers) {
    if (buffers->ControlBuffer && buffers->ControlEnd < buffers->ControlBufferSize)
        buffers->ControlBuffer[buffers->ControlEnd] = '\0';
}

std::uint32_t ControlBlockLength(const WorkBuffers& buffers) {
    return static_cast<std::uint32_t>(buffers.ControlEnd - buffers.ControlStart + 1);
}

void StartTextBlock(WorkBuffers* buffers, TextBlock* block) {
    block->start = 0;
    block->end = 0;
    if (buffers->TextBuffer && buffers->TextBufferSize > 0) buffers->TextBuffer[0] = '\0';
}

void AddTextLine(WorkBuffers* buffers, TextBlock* block, std::string_view line) {
    block->end = AppendTextLine(buffers->TextBuffer, buffers->TextBufferSize, block->end, line);
}

std::uint32_t TextBlockLength(const TextBlock& block) {
    return static_cast<std::uint32_t>(block.end - block.start + 1);
}

}  // namespace tollpost
