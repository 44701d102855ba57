// Files under exact host names: exclusive creation, flushing, a second name
// by link(2), removal (see exact_files.h). Owns nothing past a call; every
// failure returns with errno set.
#include "platform/exact_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/path.h"

namespace platform {

std::string FolderHostPath(std::string_view folder) {
    std::string host = ResolvePath(folder);
    if (!host.empty() && host.back() != '/') host.push_back('/');
    return host;
}

bool ExistsExact(const char* host_path) {
    struct stat st;
    return ::lstat(host_path, &st) == 0;
}

std::FILE* CreateExclusiveExact(const char* host_path, int mode) {
    int fd = ::open(host_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        int error = errno;
        ::close(fd);
        ::unlink(host_path);
        errno = error;
    }
    return file;
}

bool FlushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0 || std::ferror(file)) return false;
    while (::fsync(::fileno(file)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool CloseStream(std::FILE* file) {
    bool failed = std::ferror(file) != 0;
    if (std::fclose(file) != 0) return false;
    if (failed) errno = EIO;
    return !failed;
}

bool LinkExact(const char* existing, const char* new_path) {
    return ::link(existing, new_path) == 0;
}

bool RemoveExact(const char* host_path) { return ::unlink(host_path) == 0; }

bool SyncFolderExact(const char* host_folder) {
    int fd = ::open(host_folder[0] != '\0' ? host_folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool SyncFolderOfExact(const std::string& host_path) {
    std::size_t slash = host_path.rfind('/');
    if (slash == std::string::npos) return SyncFolderExact(".");
    return SyncFolderExact(host_path.substr(0, slash == 0 ? 1 : slash).c_str());
}

}  // namespace platform
