// Fuzz target for the sendmail queue report: the input is cut at its
// bytes 0xFF into up to eight files of the queue folder ServerO, named
// qf00 to qf07 (the first byte of each piece, when it is 'd' or 'x', makes
// that piece a df or xf file instead, which the report passes over), and
// ListQueue reports them at verbosity 1.
//
// Checks: the report reads only (the queue folder holds the same files
// with the same sizes afterwards) and nothing is written elsewhere.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "fuzz/gateway_fuzz.h"
#include "gateway/outbound/outbound.h"

namespace {

std::map<std::string, long long> Sizes(const std::string& dir) {
    std::map<std::string, long long> sizes;
    for (const std::string& name : fuzz::NamesIn(dir)) {
        struct stat st {};
        sizes[name] = ::stat((dir + name).c_str(), &st) == 0 ? st.st_size : -1;
    }
    return sizes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzRun fuzz_run;
    tollpost::RunState& run = fuzz_run.run;
    run.settings.Verbosity = 1;
    std::string queue = fuzz::Folder("queue");
    fuzz::EmptyDir(queue);

    std::size_t start = 0;
    for (int piece = 0; piece < 8 && start <= size; ++piece) {
        std::size_t end = start;
        while (end < size && data[end] != 0xFF) ++end;
        char name[8];
        char kind = (end > start && (data[start] == 'd' || data[start] == 'x')) ? data[start] : 'q';
        std::snprintf(name, sizeof name, "%cf%02d", kind, piece);
        fuzz::WriteBytes(queue + name, data + start, end - start);
        start = end + 1;
    }

    std::map<std::string, long long> before = Sizes(queue);
    tollpost::ListQueue(run);
    if (Sizes(queue) != before) fuzz::Fail("the queue report changed the queue", 0);
    fuzz::ExpectOnlyFolders({"inbox", "queue", "files", "temp"});
    return 0;
}
