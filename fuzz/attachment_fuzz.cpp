// Fuzz target for the attachment decoder: the input is an inbox file from
// which ExtractAttachment decodes the first uuencoded block into FileA, and
// the same bytes are decoded as data lines straight by UUDecode. The first
// byte picks whether the decoder's file exists already in FileA.
//
// Checks: only FileA changes, and in it at most the file of the bare name
// the decoder reports (no temporary file stays); a decoded file is never
// larger than 63 bytes per data line it can hold; DecodeQuad agrees with the
// usual uuencode grouping.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/gateway_fuzz.h"
#include "gateway/inbound/attachment.h"
#include "platform/durable_file.h"

namespace {

long long SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A data line takes two bytes of input at least (its length character and
// its line end), and a length character gives at most 63 bytes.
long long MostDecoded(std::size_t size) { return static_cast<long long>((size / 2 + 1) * 63); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::uint8_t mode = data[0];
    ++data;
    --size;

    fuzz::FuzzRun fuzz_run;
    tollpost::RunState& run = fuzz_run.run;
    std::string files = fuzz::Folder("files");
    fuzz::EmptyDir(files);
    if (mode & 1) fuzz::WriteBytes(files + "old.bin", data, size < 16 ? size : 16);

    std::string path = fuzz::InputFile(fuzz::Folder("inbox"), "mail.txt", data, size);
    tollpost::AttachmentName name;
    int result = tollpost::ExtractAttachment(run, path.c_str(), &name);
    if (result != 0 && result != 1) fuzz::Fail("ExtractAttachment result", 0);
    for (const std::string& entry : fuzz::NamesIn(files)) {
        if (entry == "old.bin" && (mode & 1)) continue;
        if (entry != name.view())
            fuzz::FailText("FileA holds " + entry + " (decoded: " + std::string(name.view()) + ")");
        if (SizeOf(files + entry) > MostDecoded(size)) fuzz::Fail("decoded more than the lines give", 0);
    }
    if (name.view().find_first_of("/\\") != std::string_view::npos) fuzz::Fail("a name with a folder", 0);

    // The bytes as data lines.
    std::FILE* input = std::fopen(path.c_str(), "r");
    if (input == nullptr) std::abort();
    platform::DurableFile output;
    std::string decoded = fuzz::Folder("temp") + "decoded";
    if (!output.Open(decoded)) std::abort();
    tollpost::UUDecode(input, &output);
    std::fclose(input);
    if (output.Commit() && SizeOf(decoded) > MostDecoded(size)) fuzz::Fail("UUDecode wrote too much", 0);
    fuzz::EmptyDir(fuzz::Folder("temp"));

    if (size >= 4) {
        unsigned char out[3];
        tollpost::DecodeQuad(reinterpret_cast<const char*>(data), out);
        unsigned v[4];
        for (int k = 0; k < 4; ++k) v[k] = (data[k] - 32u) & 63u;
        std::uint32_t bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        if (out[0] != ((bits >> 16) & 0xFF) || out[1] != ((bits >> 8) & 0xFF) || out[2] != (bits & 0xFF))
            fuzz::Fail("DecodeQuad", 0);
    }
    fuzz::ExpectOnlyFolders({"inbox", "queue", "files", "temp"});
    return 0;
}
