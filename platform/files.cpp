// Files by path text: open, test, remove, rename, exclusive creation, text
// line pieces, locks and flushing (see files.h).
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/exact_files.h"
#include "platform/path.h"
#include "platform/text_stream.h"

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

void Descriptor::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::FILE* OpenFile(std::string_view path, const char* mode) {
    std::string host = ResolvePath(path);
    std::string m(mode);
    if (m.find('e') == std::string::npos) m.push_back('e');  // close-on-exec
    if (m[0] != 'r' || m.find('+') != std::string::npos) return std::fopen(host.c_str(), m.c_str());
    // Reading: opened without waiting, so that a FIFO standing where a file
    // was looked for never blocks the run; a FIFO or a socket is refused.
    int fd = ::open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        ::close(fd);
        errno = ENXIO;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, m.c_str());
    if (file == nullptr) ::close(fd);
    return file;
}

int OpenDescriptor(std::string_view path, int flags, int mode) {
    std::string host = ResolvePath(path);
    return ::open(host.c_str(), flags | O_CLOEXEC, mode);
}

int CreateExclusive(std::string_view path, int mode) {
    std::string host = ResolvePath(path);
    return ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

namespace {
bool StatPath(std::string_view path, struct stat* st) {
    std::string host = ResolvePath(path);
    return !host.empty() && ::stat(host.c_str(), st) == 0;
}
}  // namespace

bool PathExists(std::string_view path) {
    struct stat st;
    return StatPath(path, &st);
}

bool IsDirectory(std::string_view path) {
    struct stat st;
    return StatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool IsRegularFile(std::string_view path) {
    struct stat st;
    return StatPath(path, &st) && S_ISREG(st.st_mode);
}

bool IsPlainFile(std::string_view path) {
    std::string host = ResolvePath(path);
    struct stat st;
    return !host.empty() && ::lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileSize(std::string_view path, long long* size) {
    struct stat st;
    if (!StatPath(path, &st)) return false;
    *size = static_cast<long long>(st.st_size);
    return true;
}

bool RemoveFile(std::string_view path) {
    std::string host = ResolvePath(path);
    return ::unlink(host.c_str()) == 0;
}

bool RenameFile(std::string_view from, std::string_view to) {
    std::string source = ResolvePath(from);
    std::string target = ResolvePath(to);
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool MakeDirectory(std::string_view path, int mode) {
    std::string host = ResolvePath(WithoutTrailingSeparator(path));
    return ::mkdir(host.c_str(), static_cast<mode_t>(mode)) == 0;
}

// The same piece as the toss's readers take (text_stream.h), told as
// whether anything was read.
bool ReadLinePiece(std::FILE* file, char* buffer, std::size_t size) {
    return ReadTextPiece(file, buffer, size) > 0;
}

std::size_t ReadFully(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < size) {
        ssize_t r = ::read(fd, p + done, size - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::size_t ReadAt(int fd, void* buffer, std::size_t size, long long offset) {
    std::size_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < size) {
        ssize_t r = ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

bool WriteFully(int fd, const void* buffer, std::size_t size) {
    std::size_t done = 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (done < size) {
        ssize_t w = ::write(fd, p + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

bool WriteAt(int fd, const void* buffer, std::size_t size, long long offset) {
    std::size_t done = 0;
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (done < size) {
        ssize_t w = ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

namespace {
bool SetLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    while (::fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}
}  // namespace

bool LockFirstByte(int fd) { return SetLock(fd, F_WRLCK); }
bool UnlockFirstByte(int fd) { return SetLock(fd, F_UNLCK); }

bool SyncDescriptor(int fd) { return ::fsync(fd) == 0; }

void StartWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a head start: SyncDescriptor still waits for every byte.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

bool TruncateDescriptor(int fd, long long size) {
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool DescriptorIdentity(int fd, unsigned long long* device, unsigned long long* inode) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    *device = static_cast<unsigned long long>(st.st_dev);
    *inode = static_cast<unsigned long long>(st.st_ino);
    return true;
}

bool DescriptorState(int fd, long long* size, long long* changed_ns) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    *size = static_cast<long long>(st.st_size);
    *changed_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

bool SyncDirectoryOf(std::string_view path) { return SyncFolderOfExact(ResolvePath(path)); }

}  // namespace platform
