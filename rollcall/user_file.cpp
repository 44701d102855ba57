// Path joining and the record copy of rollcall (see user_file.h). The copy
// fails on a read error of the BBS user file or a write error of the list,
// and says which; the caller owns the message.
#include "rollcall/user_file.h"

#include <string>

#include "gateway/users/bbs_user_record.h"
#include "platform/files.h"
#include "platform/path.h"

namespace rollcall {

namespace {

// Lines are gathered and handed to the list in pieces of about this size.
constexpr std::size_t kWritePiece = 16384;

bool Flush(platform::DurableFile* list, std::string* pending) {
    bool ok = pending->empty() || list->Write(pending->data(), pending->size());
    pending->clear();
    return ok;
}

}  // namespace

std::string JoinFileName(std::string_view path, std::string_view name) {
    // "." stays replaced even though it names a folder: it is the same file.
    if (path.size() < 2 && (path.empty() || path == "." || !platform::IsDirectory(path)))
        return std::string(name);
    std::string joined(path);
    if (platform::EndsWithSeparator(path)) {
        joined += name;
    } else if (!platform::EndsWithNoCase(path, name)) {
        joined += platform::SeparatorFor(path);
        joined += name;
    }
    return joined;
}

CopyResult CopyUsers(std::FILE* users, platform::DurableFile* list, int* count) {
    *count = 0;
    std::string pending;
    unsigned char record[tollpost::kBbsRecordRead];
    while (std::fread(record, 1, sizeof record, users) == sizeof record) {
        if (tollpost::BbsSkipMark(record) != 0) continue;
        ++*count;
        std::printf("\rUser %d", *count);
        pending += tollpost::BbsName(record);
        std::string_view alias = tollpost::BbsAlias(record);
        if (!alias.empty()) {
            pending += ", ";
            pending += alias;
        }
        pending += '\n';
        if (pending.size() >= kWritePiece && !Flush(list, &pending))
            return CopyResult::kWriteFailed;
    }
    // A short read is the end of the file only when nothing went wrong.
    if (std::ferror(users)) return CopyResult::kReadFailed;
    return Flush(list, &pending) ? CopyResult::kDone : CopyResult::kWriteFailed;
}

}  // namespace rollcall
