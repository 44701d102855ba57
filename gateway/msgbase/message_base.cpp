// Library, area and highest-number calls with their fatal paths (see
// message_base.h).
#include "gateway/msgbase/message_base.h"

#include <string>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"

namespace tollpost {

namespace {

// The line that follows "Can't open area" for the library's reason; other
// reasons add nothing.
const char* AreaFailure(std::uint16_t error) {
    switch (error) {
        case msgapi::kErrNoMemory: return "Out of Memory.\n";
        case msgapi::kErrNoEntry: return "Does not exist or Can't be created\n";
        case msgapi::kErrCorrupt: return "Area is Corrupt.\n";
        default: return "";
    }
}

}  // namespace

void OpenMessageBase(const Settings& settings) {
    msgapi::StartupInfo info;  // zero but the default zone
    info.default_zone = settings.OwnAddress.zone;
    if (msgapi::OpenApi(info) != 0) Fatal(kExitFailure, "Can't attach to MSGAPI.DLL\n");
}

void CloseMessageBase() { msgapi::CloseApi(); }

msgapi::Area* OpenAreaOrExit(std::string_view path, std::uint16_t kind) {
    msgapi::Area* area = msgapi::OpenArea(path, msgapi::kAreaNormal, kind);
    if (area) return area;
    const char* reason = AreaFailure(msgapi::LastError());
    Fatal(kExitFailure, "Can't open area \"%s\"\n%s", std::string(path).c_str(), reason);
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
    Fatal(kExitFailure, "ScanOut: Email Area is Corrupt\n");
}

}  // namespace tollpost
