// Path joining and the record copy of rollcall (see user_file.h).
#include "rollcall/user_file.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/path.h"

namespace rollcall {

namespace {

std::string_view Field(const unsigned char* field, std::size_t width) {
    const void* zero = std::memchr(field, 0, width);
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field) : width;
    return std::string_view(reinterpret_cast<const char*>(field), n);
}

}  // namespace

std::string JoinFileName(std::string_view path, std::string_view name) {
    if (path.size() < 2) return std::string(name);
    std::string joined(path);
    if (platform::EndsWithSeparator(path)) {
        joined += name;
    } else if (!platform::EndsWithNoCase(path, name)) {
        joined += platform::SeparatorFor(path);
        joined += name;
    }
    return joined;
}

int CopyUsers(std::FILE* users, std::FILE* list) {
    int count = 0;
    unsigned char record[kRecordSize];
    // A trailing piece shorter than a record is not a record.
    while (std::fread(record, 1, sizeof record, users) == sizeof record) {
        if (platform::GetLe32(record + kSkipOffset) != 0) continue;
        ++count;
        std::printf("\rUser %d", count);
        std::string_view name = Field(record + kNameOffset, kNameWidth);
        std::string_view alias = Field(record + kAliasOffset, kAliasWidth);
        std::fwrite(name.data(), 1, name.size(), list);
        if (!alias.empty()) {
            std::fputs(", ", list);
            std::fwrite(alias.data(), 1, alias.size(), list);
        }
        std::fputc('\n', list);
    }
    return count;
}

}  // namespace rollcall
