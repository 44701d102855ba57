// Test helpers: the scratch folder (tests/support/scratch_folder.h) and
// writers for the user files the lookups read (text lists, User.BBS
// records, index header and records files).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "gateway/common/settings.h"
#include "gateway/users/user_directory.h"
#include "tests/support/scratch_folder.h"

namespace tollpost::testing {

using tollpost_test::ScratchFolder;

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// One BBS user record of `length` bytes: name at 0, alias at 72, the
// record-length byte at 161 and the skip mark at 180 when they fit.
inline std::string BbsRecord(const std::string& name, const std::string& alias,
                             std::size_t length = 240, unsigned char length_byte = 12) {
    std::string r(length < 240 ? 240 : length, '\0');
    r.replace(0, name.size(), name);
    r.replace(72, alias.size(), alias);
    r[161] = static_cast<char>(length_byte);
    r.resize(length);
    return r;
}

// Index files: header with the count at bytes 8-11 and 76-byte records.
inline std::string IndexHeader(std::int32_t count) {
    std::string h(128, '\x55');
    auto u = static_cast<std::uint32_t>(count);
    for (int i = 0; i < 4; ++i) h[8 + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return h;
}

inline std::string IndexRecords(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string out;
    for (const auto& [key, other] : rows) {
        std::string r(76, '\0');
        r.replace(0, key.size() < 36 ? key.size() : 36, key.substr(0, 36));
        r.replace(36, other.size() < 36 ? other.size() : 36, other.substr(0, 36));
        r[72] = '\x7f';  // the unused number
        out += r;
    }
    return out;
}

inline void WriteIndex(const std::string& dir, const std::string& stem, std::int32_t count,
                       const std::vector<std::pair<std::string, std::string>>& rows) {
    WriteBytes(dir + stem + "Idx", IndexHeader(count));
    WriteBytes(dir + stem + "Ndx", IndexRecords(rows));
}

inline void AddSource(RunState& run, UserSourceType type, const std::string& path) {
    UserSource& s = run.settings.Users.entries[run.settings.Users.count++];
    s.type = type;
    s.path.Assign(path);
}

}  // namespace tollpost::testing
