// New private files, never through a symbolic link (see fresh_file.h).
#include "platform/fresh_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/path.h"

namespace platform {

int CreateFreshDescriptor(const std::string& host) {
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // unlink(2) removes a link itself; a failure shows in the creation.
        ::unlink(host.c_str());
    }
    return ::open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

std::FILE* CreateFreshFile(std::string_view path) {
    std::string host = ResolvePath(path);
    int fd = CreateFreshDescriptor(host);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        ::unlink(host.c_str());
        errno = error;
    }
    return file;
}

}  // namespace platform
