// The mail server's inbox (see inbox.h): listing the waiting message files
// by the MailStyle layout, the time filter, the INBOX.NDX lines, and the
// clean-up that deletes the handled files and writes INBOX.NDX anew.
//
// The inbox folder belongs to the mail server; the gateway only reads it and
// deletes what the toss finished with. INBOX.NDX changes only by a new copy
// renamed over it, and the files whose lines it drops are deleted only after
// that copy is in place, so a run stopped half-way never leaves a waiting
// mail without its line. Failures are reported and the work goes on.
#include "gateway/inbound/inbox.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/common/console.h"
#include "gateway/common/exit_codes.h"
#include "platform/durable_file.h"
#include "platform/file_contents.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/removal.h"
#include "platform/times.h"
#include "platform/path.h"

namespace tollpost {

namespace {

bool StyleU(const Settings& s) { return s.MailStyleU; }
bool StyleL(const Settings& s) { return s.MailStyleL; }

// With UseTime, a file counts only when its last-access time can be read
// and is not before the stamp of the last run.
bool PassesTimeFilter(const RunState& run, const char* path) {
    if (!run.settings.UseTime) return true;
    std::int32_t time = 0;
    if (!platform::LastAccessTime(path, &time)) return false;
    return time >= run.settings.LastLook;
}

// A listed name that can stand for a file of the inbox folder itself: no
// folder part (a "\" is a separator here too) and none of "." and "..".
bool IsInboxName(const char* name) {
    if (name[0] == '\0') return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A plain file is mail when one of its lines begins with "To:", or with a
// field in which the delivering MTA names the envelope recipient: a Bcc or
// list mail may have no To: field at all.
bool HoldsToLine(const char* path) {
    platform::Stream file = platform::OpenStream(path, "r");
    if (!file) return false;
    char piece[kInboxPiece + 1];
    using platform::StartsWithNoCase;
    while (platform::ReadLinePiece(file.get(), piece, sizeof piece))
        if (StartsWithNoCase(piece, "To:") || StartsWithNoCase(piece, "X-Original-To:") ||
            StartsWithNoCase(piece, "Envelope-To:") || StartsWithNoCase(piece, "Delivered-To:"))
            return true;
    return false;
}

// The pool takes no more names (AddName's count limits).
bool PoolFull(const NamePool& pool) {
    return pool.count >= pool.capacity || pool.count + 1 >= pool.starts.size();
}

// Reading every plain file for its To: line is the listing's cost. With
// names_only and without UseTime, the files after a full pool are not read
// (see CollectInbox); their paths are still made, so a name too long for a
// path is reported as before.
int CollectPlain(RunState& run, bool names_only) {
    const bool ends_when_full = names_only && !run.settings.UseTime;
    int taken = 0;
    char path[kInboxPathSize];
    for (const std::string& name : platform::ListFiles(run.settings.ServerI.view(), "*.*")) {
        if (!IsInboxName(name.c_str())) continue;
        if (!InboxPath(run, name.c_str(), path, sizeof path)) continue;
        if (ends_when_full && PoolFull(run.buffers.InboxNames)) continue;
        if (!PassesTimeFilter(run, path)) continue;
        if (!HoldsToLine(path)) continue;
        AddName(run.buffers.InboxNames, name.c_str());
        ++taken;
    }
    return taken;
}

int CollectNotFiles(RunState& run) {
    int taken = 0;
    char path[kInboxPathSize];
    for (const std::string& name : platform::ListFiles(run.settings.ServerI.view(), "*.NOT")) {
        if (!IsInboxName(name.c_str())) continue;
        if (!InboxPath(run, name.c_str(), path, sizeof path)) continue;
        if (!PassesTimeFilter(run, path)) continue;
        AddName(run.buffers.InboxNames, name.c_str());
        ++taken;
    }
    return taken;
}

int CollectIndexed(RunState& run) {
    char index_path[kInboxPathSize];
    if (!InboxPath(run, kInboxIndexName, index_path, sizeof index_path)) return 0;
    platform::Stream index = platform::OpenStream(index_path, "r");
    if (!index) return 0;

    int taken = 0;
    char piece[kInboxPiece + 1];
    char name[kInboxPathSize];
    char path[kInboxPathSize];
    IndexLine split;
    while (platform::ReadLinePiece(index.get(), piece, sizeof piece)) {
        SplitIndexLine(piece, &split);
        if (!IndexLineName(split, name, sizeof name)) continue;
        if (!InboxPath(run, name, path, sizeof path)) continue;
        if (!PassesTimeFilter(run, path)) continue;
        AddName(run.buffers.InboxNames, name);
        ++taken;
    }
    return taken;
}

void CleanPlain(RunState& run) {
    NamePool& handled = run.buffers.HandledNames;
    char path[kInboxPathSize];
    for (std::size_t i = 0; i < handled.count; ++i) {
        const char* name = PoolName(handled, i);
        if (name[0] == '\0' || !InboxPath(run, name, path, sizeof path)) continue;
        DeleteInboxFile(run, path);
    }
}

void CleanNotFiles(RunState& run) {
    NamePool& handled = run.buffers.HandledNames;
    char path[kInboxPathSize];
    for (std::size_t i = 0; i < handled.count; ++i) {
        const char* name = PoolName(handled, i);
        if (name[0] == '\0') continue;
        const char* dot = std::strrchr(name, '.');
        if (dot == nullptr || !platform::EqualNoCase(dot + 1, "NOT")) continue;
        if (!InboxPath(run, name, path, sizeof path)) continue;
        BlankName(handled, i);
        DeleteInboxFile(run, path);
        // The companion: "UML" over the extension.
        std::memcpy(std::strrchr(path, '.') + 1, "UML", 3);
        DeleteInboxFile(run, path);
    }
}

enum class IndexStep { Read, Write };

void ReportIndexTrouble(RunState& run, IndexStep step, const char* path) {
    RaiseExitCode(run.ExitCode, kExitMailLeft);  // the handled files stay in the inbox
    if (step == IndexStep::Read)
        Warn(run, "Couldn't Open %s to read at end of session.\nThere are undeleted files in your Inbox.\n",
             path);
    else
        Warn(run, "Couldn't Open %s for write at end of session.\nThere are undeleted files in your Inbox.\n",
             path);
}

// INBOX.NDX without the lines of the handled files. The old index is read
// whole, as bytes, so a kept line goes back exactly as it was read (its
// line end as a line feed alone); the new copy is renamed over the old one,
// and only then are the files of the dropped lines deleted.
void RewriteIndex(RunState& run) {
    NamePool& handled = run.buffers.HandledNames;
    char index_path[kInboxPathSize];
    if (!InboxPath(run, kInboxIndexName, index_path, sizeof index_path)) return;

    std::string old_index;
    if (!platform::ReadFileContents(index_path, &old_index)) {
        ReportIndexTrouble(run, IndexStep::Read, index_path);
        return;
    }

    platform::DurableFile new_index;
    if (!new_index.Open(index_path)) {
        ReportIndexTrouble(run, IndexStep::Write, index_path);
        return;
    }

    std::vector<std::string> dropped;
    IndexLine split;
    char name[kInboxPathSize];
    bool written = true;
    std::size_t start = 0;
    while (start < old_index.size()) {
        std::size_t end = old_index.find('\n', start);
        std::size_t next = end == std::string::npos ? old_index.size() : end + 1;
        bool has_feed = end != std::string::npos;
        if (!has_feed) end = old_index.size();
        std::size_t length = end - start;
        if (has_feed && length > 0 && old_index[start + length - 1] == '\r') --length;  // CR LF reads as LF
        std::string line = old_index.substr(start, length);
        start = next;

        std::size_t found = handled.count;
        SplitIndexLine(line.c_str(), &split);
        if (IndexLineName(split, name, sizeof name)) {
            for (std::size_t i = 0; i < handled.count; ++i) {
                const char* h = PoolName(handled, i);
                if (h[0] != '\0' && std::strcmp(h, name) == 0) {
                    found = i;
                    break;
                }
            }
        }
        if (found == handled.count) {
            line.push_back('\n');
            written = written && new_index.Write(line.data(), line.size());
        } else {
            BlankName(handled, found);
            dropped.emplace_back(name);
        }
    }

    if (!written || !new_index.Commit()) {
        // The old index stays whole, and with it every file it lists.
        ReportIndexTrouble(run, IndexStep::Write, index_path);
        return;
    }
    char path[kInboxPathSize];
    for (const std::string& gone : dropped)
        if (InboxPath(run, gone.c_str(), path, sizeof path)) DeleteInboxFile(run, path);
}

}  // namespace

// ---- Name pools ----

bool AddName(NamePool& pool, const char* name) {
    if (name == nullptr || name[0] == '\0' || pool.data == nullptr) return false;
    if (pool.count >= pool.capacity || pool.count + 1 >= pool.starts.size()) return false;
    if (PoolHasName(pool, name)) return false;
    std::size_t at = pool.starts[pool.count];
    std::size_t length = std::strlen(name) + 1;
    if (at > pool.size || length > pool.size - at) return false;
    std::memcpy(pool.data + at, name, length);
    pool.starts[++pool.count] = at + length;
    return true;
}

const char* PoolName(const NamePool& pool, std::size_t n) {
    if (n >= pool.count || pool.data == nullptr) return "";
    return pool.data + pool.starts[n];
}

bool PoolHasName(const NamePool& pool, const char* name) {
    if (name[0] == '\0') return false;
    for (std::size_t i = 0; i < pool.count; ++i)
        if (std::strcmp(PoolName(pool, i), name) == 0) return true;
    return false;
}

void BlankName(NamePool& pool, std::size_t n) {
    if (n < pool.count && pool.data != nullptr) pool.data[pool.starts[n]] = '\0';
}

void EmptyPool(NamePool& pool) {
    pool.count = 0;
    pool.starts[0] = 0;
}

// ---- INBOX.NDX lines ----

int SplitIndexLine(const char* line, IndexLine* split) {
    static constexpr int kWidths[kIndexFixedFields] = {8, 8, 8, 8, 3, 12, 8, 5, 8, 1};
    static constexpr std::size_t kVariableStart = 79;

    std::memset(split->copy, 0, sizeof split->copy);
    std::size_t length = std::strlen(line);
    if (length > kInboxPiece) length = kInboxPiece;
    std::memcpy(split->copy, line, length);
    if (char* feed = std::strchr(split->copy, '\n')) *feed = '\0';

    std::size_t at = 0;
    int count = 0;
    for (int width : kWidths) {
        split->fields[count++] = split->copy + at;
        at += static_cast<std::size_t>(width);
        split->copy[at++] = '\0';  // in place of the separator
    }
    // at == kVariableStart: the fields after it are split by the byte 0x01.
    char* p = split->copy + kVariableStart;
    split->fields[count++] = p;
    for (; *p != '\0'; ++p) {
        if (*p == '\x01' && count < kIndexFieldsMax) {
            *p = '\0';
            split->fields[count++] = p + 1;
        }
    }
    split->count = count;
    return count;
}

bool IndexLineName(const IndexLine& split, char* name, std::size_t size) {
    if (size == 0) return false;
    name[0] = '\0';
    if (split.count <= kIndexExtField) return false;
    int n = std::snprintf(name, size, "%s.%s", split.fields[kIndexNameField], split.fields[kIndexExtField]);
    if (n < 0 || static_cast<std::size_t>(n) >= size || !IsInboxName(name) ||
        split.fields[kIndexNameField][0] == '\0') {
        name[0] = '\0';
        return false;
    }
    return true;
}

// ---- Collection and clean-up ----

bool InboxPath(RunState& run, const char* name, char* path, std::size_t size) {
    int n = std::snprintf(path, size, "%s%s", run.settings.ServerI.c_str(), name);
    if (n >= 0 && static_cast<std::size_t>(n) < size) return true;
    Warn(run, "Path too long: %s%s\n", run.settings.ServerI.c_str(), name);
    if (size > 0) path[0] = '\0';
    return false;
}

int CollectInbox(RunState& run, bool names_only) {
    const Settings& s = run.settings;
    if (!StyleU(s) && !StyleL(s)) return CollectPlain(run, names_only);
    int taken = 0;
    if (StyleU(s)) taken += CollectNotFiles(run);
    if (StyleL(s) && (!StyleU(s) || taken == 0)) taken += CollectIndexed(run);
    return taken;
}

void CleanInbox(RunState& run) {
    const Settings& s = run.settings;
    if (!StyleU(s) && !StyleL(s)) {
        CleanPlain(run);
    } else {
        if (StyleU(s)) CleanNotFiles(run);
        if (StyleL(s)) RewriteIndex(run);
    }
    EmptyPool(run.buffers.HandledNames);
}

bool DeleteInboxFile(RunState& run, const char* path) {
    if (platform::RemoveFileRetrying(path, kDeleteTries)) return true;
    if (!platform::PathExists(path)) return true;  // gone already (a UML companion never written)
    Warn(run, "Couldn't Unlink %s\n", path);
    RaiseExitCode(run.ExitCode, kExitMailLeft);
    return false;
}

}  // namespace tollpost
