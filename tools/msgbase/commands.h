// The msgbase tool's commands: create, list, show, post and kill, each
// working through the message-base library only.
//
// A command reports its own failures on standard error ("msgbase: ...")
// and returns the exit code; it never ends the program itself, and it
// closes whatever it opened in the library before it returns.
#pragma once

#include <cstdint>
#include <string>

#include "msgapi/msgapi.h"

namespace msgbase_tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// The longest area path the tool hands to the library: the width of an
// area path in the gateway's configuration (256 bytes with its zero). A
// longer path is refused, never cut, so no other area is touched.
inline constexpr std::size_t kMaxAreaPath = 255;

// What post writes, as given on its command line.
struct PostRequest {
    std::string from;
    std::string to;
    std::string subject;
    msgapi::Address orig;
    msgapi::Address dest;
    bool has_orig = false;
    std::uint32_t attr = 0;
    std::uint32_t reply = 0;  // the message of the area it answers; 0: none
};

// How list and show print the area's names and texts: converted from the
// area's character set into the terminal's (the locale's), or, when raw or
// when both are the same set, the bytes as they are. Both names are ones
// that platform::CharsetKnown finds.
struct TextOutput {
    bool raw = false;
    std::string area_charset = "CP437";
    std::string terminal_charset;
};

// Creates the area and says what it made.
int CreateArea(const std::string& path, std::uint16_t kind);
int ListArea(const std::string& path, const TextOutput& output);
int ShowMessage(const std::string& path, std::uint32_t number, const TextOutput& output);
// Deletes message number under the area's lock: a Squish message's frame
// goes onto the free list and its index record out (the numbers above it
// move down by one), a *.MSG message's file is removed.
int KillAreaMessage(const std::string& path, std::uint32_t number);
// The text is read from standard input. With an origin address the
// message gets a MSGID of its own ("Z:N/F[.P] SERIAL", the serial the time
// now in hexadecimal, above the serial of the area's last message of the
// same origin); with a reply, the REPLY: kludge with the MSGID of the
// message it answers, that message's number in its reply-to field, and
// its own number in that message's first-reply field when that names none.
int PostMessage(const std::string& path, const PostRequest& request);

}  // namespace msgbase_tool
