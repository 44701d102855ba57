// Fuzz target for the outbound text readers: the input is the text of a BBS
// message going out, read line by line with NextTextLine at a TextWidth of
// 40 to 80, its address block gathered by CollectAddresses, and each line
// also given to ParseAddressLine. The first byte picks the width and
// whether the primary recipient is the first line or empty.
//
// Checks: the text is read only inside its buffer (a heap block of exactly
// its length), every line is zero-terminated within its 1,025 bytes and no
// wider than the width unless it has no blank to break at, every call
// consumes text until it is used up (the reading ends), CollectAddresses
// leaves the text cursor where it was, and every AddressList entry is a
// kind letter and a lower-case address without blanks that holds an "@".
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/gateway_fuzz.h"
#include "gateway/common/address_list.h"
#include "gateway/outbound/address_block.h"
#include "gateway/outbound/outbound_message.h"
#include "gateway/outbound/text_lines.h"

namespace {

void CheckEntries(const tollpost::RunState& run) {
    const tollpost::AddressList& list = run.Addresses;
    if (list.count < 0 || list.count > tollpost::kAddressListMax) fuzz::Fail("address count", 0);
    std::size_t end = list.starts[static_cast<std::size_t>(list.count)];
    if (end >= list.buffer.size() || list.buffer[end] != '\0') fuzz::Fail("address end mark", 0);
    for (std::int32_t n = 0; n < list.count; ++n) {
        std::string_view e = tollpost::AddressEntry(list, n);
        std::uint32_t k = static_cast<std::uint32_t>(n);
        if (e.empty() || (e[0] != 'T' && e[0] != 'C' && e[0] != 'B')) fuzz::Fail("kind letter", k);
        std::string_view address = e.substr(1);
        if (address.find('@') == std::string_view::npos) fuzz::Fail("an address without @", k);
        if (address.find(' ') != std::string_view::npos) fuzz::Fail("a blank in an address", k);
        for (char c : address)
            if (c >= 'A' && c <= 'Z') fuzz::Fail("an upper-case letter in an address", k);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    ++data;
    --size;
    if (size > 0x7FFFFFFF) return 0;

    fuzz::FuzzRun fuzz_run;
    tollpost::RunState& run = fuzz_run.run;
    run.settings.TextWidth = 40 + (mode & 0x7F) % 41;
    std::size_t width = static_cast<std::size_t>(run.settings.TextWidth);

    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    auto message = std::make_unique<tollpost::OutboundMessage>();
    tollpost::OutboundMessage& m = *message;
    m.text = text.get();
    m.length = static_cast<std::uint32_t>(size);
    m.cursor = 0;
    m.left = static_cast<std::int32_t>(size);
    m.recipient.Assign((mode & 0x80) ? "" : "Some One@Example.ORG");

    tollpost::CollectAddresses(run, &m);
    CheckEntries(run);
    if (m.cursor != 0 || m.left != static_cast<std::int32_t>(size)) fuzz::Fail("cursor moved", 0);

    char line[tollpost::kTextLineMax + 2];
    std::uint32_t lines = 0;
    while (m.left > 0) {
        std::size_t cursor = m.cursor;
        std::int32_t left = m.left;
        line[tollpost::kTextLineMax + 1] = '\x7F';
        tollpost::NextTextLine(run.settings, &m, line);
        ++lines;
        if (line[tollpost::kTextLineMax + 1] != '\x7F') fuzz::Fail("a line past its buffer", lines);
        std::size_t n = std::strlen(line);
        if (n > tollpost::kTextLineMax) fuzz::Fail("a line longer than its room", lines);
        if (n > width) fuzz::Fail("a line wider than the width", lines);
        if (m.left >= left || m.cursor <= cursor) fuzz::Fail("a line that consumed nothing", lines);
        if (m.left < 0 || m.cursor + static_cast<std::size_t>(m.left) != size)
            fuzz::Fail("cursor and bytes left disagree", lines);
        tollpost::ResetAddressList(&run.Addresses);
        tollpost::ParseAddressLine(run, line, (lines % 3) == 0 ? 'T' : (lines % 3) == 1 ? 'C' : 'B');
        CheckEntries(run);
    }
    // With nothing left, a line is empty.
    tollpost::NextTextLine(run.settings, &m, line);
    if (line[0] != '\0') fuzz::Fail("a line after the end of the text", lines);
    return 0;
}
