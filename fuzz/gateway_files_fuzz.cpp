// Fuzz target for the gateway's readers of sysop files: configuration
// lines (both splitters, every keyword), the text utilities, and the user
// sources (text user list, User.BBS, the user indexes). The first input byte
// picks what is fed; the rest is the file or the line. Runs in a scratch
// folder of its own.
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>
#include "fuzz/fuzz_common.h"
#include "gateway/run/config_file.h"
#include "gateway/msgbase/message_header.h"
#include "gateway/common/text_utils.h"
#include "gateway/common/work_buffers.h"
#include "gateway/users/user_lookup.h"
#include "gateway/users/user_index.h"
using namespace tollpost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = [] {
        // The scratch folder of the process, removed when it exits.
        if (chdir(fuzz::ScratchDir().c_str()) != 0) abort();
        return true;
    }();
    (void)init;
    if (size < 1) return 0;
    int mode = data[0] % 4;
    data++; size--;
    if (mode == 0) {
        // config lines: each piece of up to 127 bytes as read
        RunState* run = new RunState;
        AllocateWorkBuffers(run->buffers);
        SetDefaults(run->settings);
        size_t pos = 0;
        while (pos < size) {
            char line[128];
            size_t n = 0;
            while (pos < size && n < 127) {
                char c = (char)data[pos++];
                if (c == '\0') c = ' ';
                line[n++] = c;
                if (c == '\n') break;
            }
            line[n] = 0;
            ApplyConfigLine(*run, line);
        }
        FillDefaultAreas(*run);
        ReadFidoAddress(run->settings.MyA.c_str());
        ReleaseWorkBuffers(run->buffers);
        delete run;
    } else if (mode == 1) {
        std::string text((const char*)data, size);
        size_t zero = text.find('\0');
        std::string seps = ",";
        if (zero != std::string::npos) { seps = text.substr(zero + 1, 4); text.resize(zero); }
        std::string copy = text;
        std::vector<char> buf(copy.begin(), copy.end()); buf.push_back(0);
        const char* s = seps.c_str();
        ListWalk walk;
        for (char* item = NextListItem(walk, buf.data(), s); item;
             item = NextListItem(walk, nullptr, s)) {}
        std::vector<char> b2(text.begin(), text.end()); b2.push_back(0);
        CollapseBlanks(b2.data());
        TrimTrailingBlanks(b2.data());
        ConfigTokens t;
        std::vector<char> b3(text.begin(), text.end()); b3.push_back(0);
        SplitConfigLine(b3.data(), t);
        SplitFields(b3.data(), t);
    } else {
        // user sources: first byte = key length
        if (size < 1) return 0;
        size_t klen = data[0] % 40; data++; size--;
        if (klen > size) klen = size;
        std::string key((const char*)data, klen);
        data += klen; size -= klen;
        FILE* f = fopen("user.bbs", "wb"); fwrite(data, 1, size, f); fclose(f);
        f = fopen("userfile", "wb"); fwrite(data, 1, size, f); fclose(f);
        f = fopen("NameIdx", "wb"); uint8_t hdr[128] = {}; int32_t c = (int32_t)(size / 76 + (mode == 3 ? 5 : 0)); memcpy(hdr + 8, &c, 4); fwrite(hdr, 1, 128, f); fclose(f);
        f = fopen("AliasIdx", "wb"); fwrite(hdr, 1, 128, f); fclose(f);
        f = fopen("NameNdx", "wb"); fwrite(data, 1, size, f); fclose(f);
        f = fopen("AliasNdx", "wb"); fwrite(data, 1, size, f); fclose(f);
        RunState* run = new RunState;
        SetDefaults(run->settings);
        run->settings.Users.count = 2;
        run->settings.Users.entries[0].type = UserSourceType::UserList;
        run->settings.Users.entries[0].path.Assign("userfile");
        run->settings.Users.entries[1].type = UserSourceType::BbsUserFile;
        run->settings.Users.entries[1].path.Assign("User.BBS");
        run->settings.UseBBSAlias = (klen & 1);
        UserDirectory users;
        if (mode == 3) { run->settings.UserIndexDir.Assign("./"); OpenUserIndexes(run->settings, &users); }
        LookupBbsName(run->settings, users, key);
        LookupInternetName(run->settings, users, key);
        CloseUserIndexes(&users);
        delete run;
    }
    return 0;
}
