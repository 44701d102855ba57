// The gateway's calls into the message-base library that can end the run.
//
// Each pass over the message base opens the library first and closes it at
// its end; areas are opened by path and kind, in mode 0 (the area must
// exist). The library only returns failures; here they become the run's
// fatal messages on standard error and exit code 255:
//   library:       "Can't attach to MSGAPI.DLL\n"
//   area:          "Can't open area \"PATH\"\n" and, by the library's last
//                  error, "Out of Memory.\n", "Does not exist or Can't be
//                  created\n" or "Area is Corrupt.\n"
//   highest number all ones: the area is closed, then
//                  "ScanOut: Email Area is Corrupt\n"
#pragma once

#include <cstdint>
#include <string_view>

#include "gateway/common/settings.h"
#include "msgapi/msgapi.h"

namespace tollpost {

// Opens the library; the start-up record is zero but for the default zone,
// the zone of the own address (settings.OwnAddress.zone).
void OpenMessageBase(const Settings& settings);
void CloseMessageBase();

// Opens an existing area (mode 0) of the kind (kAreaKindMsg or
// kAreaKindSquish); the path is printed as given when it fails.
msgapi::Area* OpenAreaOrExit(std::string_view path, std::uint16_t kind);
msgapi::Area* OpenAreaOrExit(const AreaSpec& area);
msgapi::Area* OpenAreaOrExit(const AreaSetting& area);

// The area's highest message number; an area the library finds damaged
// (all ones) is closed and ends the run.
std::uint32_t HighestNumberOrExit(msgapi::Area* area);

}  // namespace tollpost
