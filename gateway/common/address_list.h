// The AddressList: the addressees of one message, shared by both
// directions. The outbound scan fills it from a message's address block
// (entries with a kind letter 'T', 'C' or 'B' in front); the inbound header
// reader fills it with the local parts of the accepted recipients.
//
// The entries stand one after the other in a buffer of 16384 bytes, each a
// zero-terminated string; starts[n] is where entry n begins and
// starts[count] is the write position, where the byte is always 0. At most
// 199 entries: an entry beyond them, or one that does not fit in what is
// left of the buffer, is dropped without a word. Nothing here fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tollpost {

inline constexpr std::size_t kAddressListSize = 16384;
inline constexpr std::int32_t kAddressListMax = 199;

struct AddressList {
    std::array<char, kAddressListSize> buffer{};
    std::int32_t count = 0;
    std::array<std::size_t, kAddressListMax + 1> starts{};
};

// Count 0, write position and starts[0] at the buffer's start, first byte 0.
void ResetAddressList(AddressList* list);

// Entry n (0 <= n < count) as a view without its zero byte; empty beyond.
std::string_view AddressEntry(const AddressList& list, std::int32_t n);
// Entry n as the zero-terminated text in the buffer (changed in place by
// the toss, which turns the dots of a name into blanks); null beyond.
char* AddressEntryText(AddressList* list, std::int32_t n);

// Appends one entry (the text and its zero byte, then the 0 at the new write
// position). False, and the list unchanged, when the list already holds 199
// entries or the entry and the end mark would not fit in the buffer.
bool AppendAddressEntry(AddressList* list, std::string_view entry);

}  // namespace tollpost
