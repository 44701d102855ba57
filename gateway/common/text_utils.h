// Text utilities shared by the configuration reader, the inbound header
// parser and the outbound side: trimming and collapsing blanks, testing a
// character against a set, and walking an address list item by item.
//
// All of them work in place on a zero-terminated text, keep to single-byte
// characters and allocate nothing. None of them fails.
#pragma once

#include <cstddef>

namespace tollpost {

// The collapse works through a fixed area of this many bytes, so it keeps at
// most kCollapseArea - 1 characters of its text.
inline constexpr std::size_t kCollapseArea = 4096;

// Replaces trailing blanks (spaces only) with zeros; returns the text.
char* TrimTrailingBlanks(char* text);

// Tabs become blanks, each run of blanks and tabs becomes one blank, and no
// blank is left at either end. A text longer than the work area is cut to
// its first kCollapseArea - 1 characters. Returns the text.
char* CollapseBlanks(char* text);

// True when the character occurs in the zero-terminated set; the zero
// character is never found.
bool CharInSet(int c, const char* set);

// Where a walk over one list stands between two calls.
struct ListWalk {
    char* next = nullptr;   // where the next item starts
    char end = '\0';        // what ended the previous item; zero when the text ran out
    char* start = nullptr;  // where the current item starts
};

// Returns the next item of a list whose items are split by any character of
// `separators`, skipping separators inside double quotes or (nested)
// parentheses. A text starts a new list in the walk; null goes on with the
// walk's list. The text is changed in place (item ends become zeros) and
// the items point into it. Returns null when the list is exhausted, or when
// the walk never started one.
char* NextListItem(ListWalk& walk, char* text, const char* separators);

}  // namespace tollpost
