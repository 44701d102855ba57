// rollcall: writes the gateway's text user list "userfile" from the BBS
// user file "User.BBS" (found in any case, and named as found).
//
//   rollcall path_to_User.bbs path_to_userfile
//
// Each argument names the file or the folder that holds it. Exit codes:
// 0 the list was written, 255 too few arguments, 8 the BBS user file cannot
// be opened (also when its path is too long or names a folder) or cannot be
// read to its end, 10 the user list cannot be created (also when its path
// is too long, its folder is missing or a folder stands at its name) or
// cannot be written whole. The new list is written beside the old one and
// takes its name only once it is whole and on disk, so every failure
// leaves an earlier list as it was.
#include <cstdio>
#include <string>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/path.h"
#include "rollcall/user_file.h"

namespace {

constexpr int kExitUsage = 255;
constexpr int kExitUserFile = 8;
constexpr int kExitUserList = 10;

// The joined path of the user file with its file name as the file is named
// on disk ("user.bbs" for a given "User.BBS"); the folders stay as given,
// with the separators given.
std::string AsFound(const std::string& joined) {
    std::string found = platform::ResolvePath(joined);
    std::size_t name = joined.find_last_of("/\\");
    name = name == std::string::npos ? 0 : name + 1;
    std::size_t found_name = found.find_last_of('/');
    found_name = found_name == std::string::npos ? 0 : found_name + 1;
    if (!platform::EqualNoCase(joined.substr(name), found.substr(found_name))) return joined;
    return joined.substr(0, name) + found.substr(found_name);
}

// A joined path that does not fit is refused: a cut path names another file.
bool PathFits(const std::string& path) {
    if (path.size() <= rollcall::kMaxPath) return true;
    std::fprintf(stderr, "Path too long: \"%s\".\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: rollcall path_to_User.bbs path_to_userfile\n");
        return kExitUsage;
    }
    std::string users_path = AsFound(rollcall::JoinFileName(argv[1], "User.BBS"));
    std::string list_path = rollcall::JoinFileName(argv[2], "userfile");

    if (!PathFits(users_path)) return kExitUserFile;
    // A folder opens for reading on this host; it is no user file.
    platform::Stream users;
    if (!platform::IsDirectory(users_path)) users = platform::OpenStream(users_path, "rb");
    if (!users) {
        std::fprintf(stderr, "Can't open \"%s\".\n", users_path.c_str());
        return kExitUserFile;
    }

    if (!PathFits(list_path)) return kExitUserList;
    // A folder at the list's name would only refuse the new list at the
    // end; it is found here, before anything is printed.
    platform::DurableFile list;
    if (platform::IsDirectory(list_path) || !list.Open(list_path)) {
        std::fprintf(stderr, "Can't open \"%s\".\n", list_path.c_str());
        return kExitUserList;
    }

    std::printf("Creating %s from %s...\n", list_path.c_str(), users_path.c_str());
    int count = 0;
    rollcall::CopyResult result = rollcall::CopyUsers(users.get(), &list, &count);
    if (count > 0) std::printf("\n");  // the end of the progress count's line
    if (result == rollcall::CopyResult::kReadFailed) {
        std::fprintf(stderr, "Can't read \"%s\".\n", users_path.c_str());
        return kExitUserFile;  // the list object removes its temporary file
    }
    if (result != rollcall::CopyResult::kDone || !list.Commit()) {
        std::fprintf(stderr, "Can't write \"%s\".\n", list_path.c_str());
        return kExitUserList;
    }
    return 0;
}
