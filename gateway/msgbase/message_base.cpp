// Library, area and highest-number calls with their fatal paths (see
// message_base.h).
#include "gateway/msgbase/message_base.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gateway/run/exit_codes.h"

namespace tollpost {

namespace {

// A message-base failure ends the run; open files are left to the system.
[[noreturn]] void EndRun() {
    std::fflush(stderr);
    std::exit(kExitFailure);
}

}  // namespace

void OpenMessageBase(const Settings& settings) {
    msgapi::StartupInfo info;  // zero but the default zone
    info.default_zone = settings.OwnAddress.zone;
    if (msgapi::OpenApi(info) != 0) {
        std::fputs("Can't attach to MSGAPI.DLL\n", stderr);
        EndRun();
    }
}

void CloseMessageBase() { msgapi::CloseApi(); }

msgapi::Area* OpenAreaOrExit(std::string_view path, std::uint16_t kind) {
    msgapi::Area* area = msgapi::OpenArea(path, msgapi::kAreaNormal, kind);
    if (area) return area;
    std::uint16_t error = msgapi::LastError();
    std::string text(path);
    std::fprintf(stderr, "Can't open area \"%s\"\n", text.c_str());
    switch (error) {
        case msgapi::kErrNoMemory: std::fputs("Out of Memory.\n", stderr); break;
        case msgapi::kErrNoEntry: std::fputs("Does not exist or Can't be created\n", stderr); break;
        case msgapi::kErrCorrupt: std::fputs("Area is Corrupt.\n", stderr); break;
        default: break;
    }
    EndRun();
}

msgapi::Area* OpenAreaOrExit(const AreaSpec& area) {
    return OpenAreaOrExit(area.path.view(), area.kind);
}

msgapi::Area* OpenAreaOrExit(const AreaSetting& area) {
    return OpenAreaOrExit(area.path.view(), area.kind);
}

std::uint32_t HighestNumberOrExit(msgapi::Area* area) {
    std::uint32_t highest = msgapi::HighestNumber(area);
    if (highest != msgapi::kFailed) return highest;
    msgapi::CloseArea(area);
    std::fputs("ScanOut: Email Area is Corrupt\n", stderr);
    EndRun();
}

}  // namespace tollpost
