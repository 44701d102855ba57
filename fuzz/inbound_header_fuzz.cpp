// Fuzz target for the inbound header readers: the input is an inbox file
// whose header ReadHeader reads (recipients into the AddressList, the
// selected area, sender, subject, return path, date) and the MIME decoder's
// header reader reads field by field under the same rule; the same bytes go
// to ParseAddresses as one address field's value and to ConvertDate and
// SenderAddress with output buffers of every small size. The first byte
// picks the verbosity and the output size; the rest is the file.
//
// Checks: the AddressList keeps its bounds and its end mark, every entry
// is a non-empty name without "@", the selected area is an AcceptList
// entry, and no value runs past its buffer (heap blocks of exact size);
// every field the MIME reader keeps stays within the field bound, has a
// name without blanks and colons, and the body starts inside the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/gateway_fuzz.h"
#include "gateway/common/address_list.h"
#include "gateway/common/mail_fields.h"
#include "gateway/inbound/inbound_header.h"
#include "gateway/inbound/mime_header.h"

namespace {

void CheckAddresses(const tollpost::RunState& run) {
    const tollpost::AddressList& list = run.Addresses;
    if (list.count < 0 || list.count > tollpost::kAddressListMax) fuzz::Fail("address count", 0);
    std::size_t end = list.starts[static_cast<std::size_t>(list.count)];
    if (end >= list.buffer.size() || list.buffer[end] != '\0') fuzz::Fail("address end mark", 0);
    for (std::int32_t n = 0; n < list.count; ++n) {
        std::string_view entry = tollpost::AddressEntry(list, n);
        if (entry.empty()) fuzz::Fail("an empty recipient", static_cast<std::uint32_t>(n));
        if (entry.find('@') != std::string_view::npos)
            fuzz::Fail("a recipient with its domain", static_cast<std::uint32_t>(n));
    }
}

void CheckHeader(const tollpost::RunState& run, const tollpost::InboundHeader& header) {
    CheckAddresses(run);
    if (header.area >= run.buffers.AcceptList.records.size()) fuzz::Fail("selected area", 0);
    if (std::strlen(header.sender.c_str()) >= header.sender.bytes() ||
        std::strlen(header.subject.c_str()) >= header.subject.bytes() ||
        std::strlen(header.return_path.c_str()) >= header.return_path.bytes() ||
        std::strlen(header.date_text.c_str()) >= header.date_text.bytes())
        fuzz::Fail("a header value past its field", 0);
}

// ConvertDate and SenderAddress into a heap block of exactly `size` bytes.
void ValueReaders(const char* value, std::size_t size) {
    std::unique_ptr<char[]> out(new char[size ? size : 1]);
    tollpost::ConvertDate(value, out.get(), size);
    if (size && std::strlen(out.get()) >= size) fuzz::Fail("date text unterminated", 0);
    tollpost::SenderAddress(value, out.get(), size);
    if (size && std::strlen(out.get()) >= size) fuzz::Fail("sender unterminated", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    ++data;
    --size;

    fuzz::FuzzRun fuzz_run;
    tollpost::RunState& run = fuzz_run.run;
    run.settings.Verbosity = (mode & 0x80) ? 4 : 0;  // the look-in-domain trace

    std::string path = fuzz::InputFile(fuzz::Folder("inbox"), "mail.txt", data, size);
    tollpost::InboundHeader header;
    if (tollpost::ReadHeader(run, &header, path.c_str()) != 0) fuzz::Fail("ReadHeader of a file", 0);
    CheckHeader(run, header);
    // A second file read with the same record: every value starts afresh.
    tollpost::InboundHeader again = header;
    if (tollpost::ReadHeader(run, &again, path.c_str()) != 0) fuzz::Fail("ReadHeader again", 0);
    if (std::strcmp(again.sender.c_str(), header.sender.c_str()) != 0 ||
        std::strcmp(again.subject.c_str(), header.subject.c_str()) != 0 ||
        std::strcmp(again.date_text.c_str(), header.date_text.c_str()) != 0)
        fuzz::Fail("a second reading differs", 0);

    // The MIME decoder's reading of the same header.
    {
        long long body = -1;
        std::size_t fields = 0;
        auto each = [&fields](const tollpost::MimeHeaderField& f) {
            ++fields;
            if (f.raw.empty() || f.raw.size() > tollpost::kHeaderFieldMax)
                fuzz::Fail("a MIME header field past its bound", static_cast<std::uint32_t>(fields));
            if (f.name.find_first_of(" \t:") != std::string::npos)
                fuzz::Fail("a MIME header field name with a blank or colon", static_cast<std::uint32_t>(fields));
        };
        if (!tollpost::ReadMimeHeader(path.c_str(), each, &body)) fuzz::Fail("ReadMimeHeader of a file", 0);
        if (body < 0 || static_cast<std::size_t>(body) > size) fuzz::Fail("the body starts outside the file", 0);
        tollpost::MimeHeader mime;
        if (!tollpost::ScanMimeHeader(path.c_str(), &mime)) fuzz::Fail("ScanMimeHeader of a file", 0);
        if (mime.body_offset != body) fuzz::Fail("two readings of the header end apart", 0);
        // Four fields, each at most 1.5 times its bytes (a blank before each
        // continuation line), and the empty line.
        if (mime.for_parser.size() > 6 * tollpost::kHeaderFieldMax + 256)
            fuzz::Fail("the parser's header past its bound", 0);
        mime.IsMime();
    }

    // The bytes as one address field's value, and as one date and sender.
    {
        fuzz::HeapText value(data, size);
        tollpost::ResetAddressList(&run.Addresses);
        tollpost::ParseAddresses(run, &header, value.text);
        CheckHeader(run, header);
    }
    fuzz::HeapText value(data, size);
    ValueReaders(value.text, mode & 0x3F);
    ValueReaders(value.text, 128);
    fuzz::ExpectOnlyFolders({"inbox", "queue", "files", "temp"});
    return 0;
}
