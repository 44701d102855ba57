// The header lines of an inbox file as every reader of the inbound side
// takes them: the one rule that splits a header into fields and ends it,
// and the one bound on what a field gathers.
//
// A header is read in pieces of at most kHeaderPiece characters (the rest
// of a longer line comes as the next piece, a CR LF line end counts as the
// line feed alone). Each piece, its line end removed and its blanks
// collapsed (CollapseBlanks: tabs made blanks, runs of blanks one blank, no
// blank at either end), is one of three things: empty, which ends the
// header; a new field, when a colon stands before its first blank; or a
// continuation of the field before it. A field gathers its pieces as the
// header reader keeps them, joined by one blank, up to kHeaderFieldMax
// bytes; a continuation piece that would take it past that is read and
// passed over, so a header line of any length costs bounded memory.
// Nothing here prints; a read that fails ends the header as the end of
// the file does.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "gateway/common/work_buffers.h"

namespace tollpost {

// Header lines are read in pieces of at most this many characters.
inline constexpr std::size_t kHeaderPiece = 999;
// The most one header field gathers, continuation pieces included.
inline constexpr std::size_t kHeaderFieldMax = 16 * kAddressBufferSize;

// What a piece of a header is.
enum class HeaderPieceKind { End, Field, Continuation };

// True when the collapsed piece starts a new field: a colon stands before
// its first blank.
bool StartsHeaderField(const char* collapsed);

// Reads a header piece by piece from an open stream.
struct HeaderPieceReader {
    explicit HeaderPieceReader(std::FILE* stream) : file(stream) {}

    // Reads the next piece; false at the end of the file.
    bool Next();

    // The piece as read: its bytes (zero bytes included), its line feed
    // when it ends a line.
    std::string_view raw() const { return std::string_view(piece, length); }
    // True when the piece ends its line.
    bool EndsLine() const { return length > 0 && piece[length - 1] == '\n'; }

    std::FILE* file;
    char piece[kHeaderPiece + 1] = {};
    std::size_t length = 0;
    // The piece up to its first zero byte, line end removed, blanks
    // collapsed: what the rule looks at and the header reader keeps.
    char line[kHeaderPiece + 1] = {};
    HeaderPieceKind kind = HeaderPieceKind::End;
    // True when the piece before this one ended its line (so this one
    // starts a line of the file).
    bool starts_line = true;
};

// What a field has gathered, counted as the header reader keeps it: the
// collapsed pieces joined by one blank.
struct HeaderFieldBound {
    std::size_t length = 0;  // 0: the field is empty

    // The first piece of a field (always taken: a piece is far below the
    // bound).
    void Start(std::size_t piece) { length = piece; }
    // A continuation piece: true and counted when the field stays within
    // kHeaderFieldMax, else false (the piece is passed over).
    bool Take(std::size_t piece);
};

}  // namespace tollpost
