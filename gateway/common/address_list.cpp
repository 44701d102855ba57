// The AddressList of one message (see address_list.h).
#include "gateway/common/address_list.h"

#include <cstring>

namespace tollpost {

void ResetAddressList(AddressList* list) {
    list->count = 0;
    list->starts[0] = 0;
    list->buffer[0] = '\0';
}

std::string_view AddressEntry(const AddressList& list, std::int32_t n) {
    if (n < 0 || n >= list.count) return {};
    const char* text = list.buffer.data() + list.starts[n];
    return std::string_view(text, list.starts[n + 1] - list.starts[n] - 1);
}

char* AddressEntryText(AddressList* list, std::int32_t n) {
    if (n < 0 || n >= list->count) return nullptr;
    return list->buffer.data() + list->starts[n];
}

bool AppendAddressEntry(AddressList* list, std::string_view entry) {
    if (list->count >= kAddressListMax) return false;
    std::size_t at = list->starts[list->count];
    // The entry, its zero byte and the zero at the new write position.
    if (entry.size() + 2 > kAddressListSize - at) return false;
    if (!entry.empty()) std::memcpy(list->buffer.data() + at, entry.data(), entry.size());
    list->buffer[at + entry.size()] = '\0';
    std::size_t next = at + entry.size() + 1;
    list->buffer[next] = '\0';
    list->count += 1;
    list->starts[list->count] = next;
    return true;
}

}  // namespace tollpost
