// Opening, closing and searching the user indexes (see user_index.h).
#include "gateway/users/user_index.h"

#include <sys/types.h>

#include <cstdio>

#include "gateway/users/user_names.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/fixed_text.h"

namespace tollpost {

namespace {

// Opens directory + header and directory + records into the index when the
// header's count is above zero. A path that does not fit is not opened.
void OpenIndex(std::string_view directory, std::string_view header_name,
               std::string_view records_name, UserIndex* index) {
    FixedText<256> header_path(directory);
    FixedText<256> records_path(directory);
    if (!FixedText<256>::Fits(directory) || !header_path.Append(header_name) ||
        !records_path.Append(records_name))
        return;

    unsigned char header[kIndexHeaderSize] = {};
    std::size_t got = 0;
    {
        platform::Stream file = platform::OpenStream(header_path.view(), "rb");
        if (!file) return;
        got = std::fread(header, 1, sizeof header, file.get());
    }
    // The count lies in bytes 8-11; a header too short to hold it has none.
    if (got < 12) return;
    std::int32_t count = static_cast<std::int32_t>(platform::GetLe32(header + 8));
    if (count <= 0) return;

    std::FILE* records = platform::OpenFile(records_path.view(), "rb");
    if (!records) return;
    index->records = records;
    index->count = count;
    index->open = true;
}

void CloseIndex(UserIndex* index) {
    if (!index->open) return;
    if (index->records) std::fclose(index->records);
    index->records = nullptr;
    index->count = 0;
    index->open = false;
}

}  // namespace

void OpenUserIndexes(const Settings& settings, UserDirectory* users) {
    // Answers kept from other indexes no longer hold.
    users->cache.bbs_answers.clear();
    users->cache.internet_answers.clear();
    const FixedText<256>* candidates[] = {&settings.UserIndexDir, &settings.BbsIndexDir};
    for (const FixedText<256>* directory : candidates) {
        if (users->NameIndex.open) break;
        if (directory->empty()) continue;  // not configured
        OpenIndex(directory->view(), "NameIdx", "NameNdx", &users->NameIndex);
        if (users->NameIndex.open)
            OpenIndex(directory->view(), "AliasIdx", "AliasNdx", &users->AliasIndex);
    }
}

void CloseUserIndexes(UserDirectory* users) {
    users->cache.bbs_answers.clear();
    users->cache.internet_answers.clear();
    CloseIndex(&users->NameIndex);
    CloseIndex(&users->AliasIndex);
}

std::optional<IndexRecord> SearchUserIndex(const UserIndex& index, std::string_view key) {
    if (!index.open || !index.records) return std::nullopt;
    std::int64_t low = 0;
    std::int64_t high = static_cast<std::int64_t>(index.count) - 1;
    while (low <= high) {
        std::int64_t middle = (low + high) / 2;
        unsigned char record[kIndexRecordSize];
        if (::fseeko(index.records, static_cast<off_t>(middle * kIndexRecordSize), SEEK_SET) != 0)
            return std::nullopt;
        if (std::fread(record, 1, sizeof record, index.records) != sizeof record)
            return std::nullopt;  // past the end of the records file: nothing there
        int order = CompareUserNames(key, platform::FieldView(record, kIndexFieldSize));
        if (order < 0) {
            high = middle - 1;
        } else if (order > 0) {
            low = middle + 1;
        } else {
            IndexRecord found;
            found.key = std::string(platform::FieldView(record, kIndexFieldSize));
            found.other = std::string(platform::FieldView(record + kIndexFieldSize, kIndexFieldSize));
            return found;
        }
    }
    return std::nullopt;
}

}  // namespace tollpost
