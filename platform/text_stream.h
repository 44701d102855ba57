// Reading an open text stream piece by piece, with the piece's true length,
// its position, a move to a position, and a look whether anything follows.
//
// The readers of inbound mail work through a message file in bounded
// pieces and come back to a piece boundary later, so they need what plain
// fgets does not give: the number of bytes of a piece that holds zero
// bytes, and the byte offset just after it. A CR LF line end counts as the
// line feed alone, as in ReadLinePiece (files.h). Nothing here prints;
// failures are returned.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Reads one piece of a text line: at most size-1 bytes, up to and including
// the line feed, followed by a zero byte. Returns the number of bytes stored
// before that zero (zero bytes of the file included), 0 at the end of the
// file.
std::size_t ReadTextPiece(std::FILE* file, char* buffer, std::size_t size);

// The byte offset of the stream's next read, -1 when it cannot be told.
long long StreamOffset(std::FILE* file);

// Moves the stream to the byte offset; false when it cannot.
bool SeekStream(std::FILE* file, long long offset);

// True when nothing more can be read from the stream.
bool StreamAtEnd(std::FILE* file);

}  // namespace platform
