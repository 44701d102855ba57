// Environment variables of a run (see environment.h).
#include "gateway/run/environment.h"

#include <cstdlib>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "platform/path.h"

namespace tollpost {

namespace {

int TooLong(const char* variable, const char* value) {
    Complain("Path you specified for %s (%s) is too long\n", variable, value);
    return kExitBadPath;
}

}  // namespace

int ReadEnvironment(Settings& s, EnvironmentLookup lookup) {
    if (lookup == nullptr) lookup = [](const char* name) -> const char* { return std::getenv(name); };

    const char* etc = lookup("ETC");
    if (etc == nullptr) etc = kDefaultEtcDir;
    if (!s.EtcDir.Assign(etc)) return TooLong("ETC", etc);

    const char* home = lookup("TOLLPOST");
    if (home != nullptr) {
        if (!s.ConfigDir.Assign(platform::WithTrailingSeparator(home))) return TooLong("TOLLPOST", home);
    } else {
        s.ConfigDir.Clear();
    }
    s.StampPath.Assign(s.ConfigDir.view());  // never cut: StampPath is the wider field
    if (!s.StampPath.Append(kStampFileName))
        return TooLong("TOLLPOST", home != nullptr ? home : "");

    const char* temp = lookup("TMP");
    if (temp != nullptr) {
        if (!s.TempDir.Assign(platform::WithTrailingSeparator(temp))) return TooLong("TMP", temp);
    } else {
        s.TempDir.Clear();
    }
    return kExitNormal;
}

}  // namespace tollpost
