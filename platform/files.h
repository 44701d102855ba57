// Files: opening, testing, removing and renaming by path text, exclusive
// creation, text lines, whole-file locks and flushing to disk.
//
// Every function takes the system's own path text and resolves it on the
// host first (path.h), so "Tollpost.Cfg" opens "tollpost.cfg". Failures are
// returned (null, -1 or false with errno set), never printed: the caller
// owns the message.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

namespace platform {

struct StreamCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
// An open stdio stream that closes itself.
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// An open file descriptor that closes itself.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { Reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

// fopen() on the resolved path; mode as for fopen ("rb", "w", "a+", ...).
// Opening for reading never waits: a FIFO or a socket is refused (ENXIO).
std::FILE* OpenFile(std::string_view path, const char* mode);
inline Stream OpenStream(std::string_view path, const char* mode) {
    return Stream(OpenFile(path, mode));
}

// open(2) on the resolved path, always with O_CLOEXEC; -1 and errno on failure.
int OpenDescriptor(std::string_view path, int flags, int mode = 0644);

// Creates a new file exclusively (O_CREAT|O_EXCL) for writing; -1 and errno
// (EEXIST when the name is taken in any case) on failure.
int CreateExclusive(std::string_view path, int mode = 0600);

bool PathExists(std::string_view path);    // anything: file, directory, ...
bool IsDirectory(std::string_view path);
bool IsRegularFile(std::string_view path);
// A regular file itself, not a symbolic link to one (nor a FIFO, device...).
bool IsPlainFile(std::string_view path);
bool FileSize(std::string_view path, long long* size);

bool RemoveFile(std::string_view path);
bool RenameFile(std::string_view from, std::string_view to);
bool MakeDirectory(std::string_view path, int mode = 0755);

// Reads one piece of a text line, like fgets: at most size-1 bytes as they
// stand in the file, up to and including the line feed, zero-terminated.
// A carriage return right before the line feed belongs to the line end, so
// a CR LF line end is handed over as "\n" alone. Returns false at the end
// of the file when nothing was read.
bool ReadLinePiece(std::FILE* file, char* buffer, std::size_t size);

// Reads up to size bytes, going on after short reads; returns the count.
std::size_t ReadFully(int fd, void* buffer, std::size_t size);
std::size_t ReadAt(int fd, void* buffer, std::size_t size, long long offset);
// Writes all bytes, going on after short writes; false on error (errno set).
bool WriteFully(int fd, const void* buffer, std::size_t size);
bool WriteAt(int fd, const void* buffer, std::size_t size, long long offset);

// An exclusive fcntl write lock on the first byte of the file, waiting for
// it; and its release.
bool LockFirstByte(int fd);
bool UnlockFirstByte(int fd);

// Flushes the file's data to disk.
bool SyncDescriptor(int fd);
// Starts writing the file's changed pages to disk without waiting for
// them, so that several files about to be flushed go to disk side by side
// (nothing is durable until SyncDescriptor returns).
void StartWriteback(int fd);
// Cuts (or extends with zeros) the open file to size bytes.
bool TruncateDescriptor(int fd, long long size);
// The device and inode of an open file: equal for two descriptors of one file.
bool DescriptorIdentity(int fd, unsigned long long* device, unsigned long long* inode);
// The size of an open file and the time of its last change (st_mtime in
// nanoseconds since 1970), without a look at its path.
bool DescriptorState(int fd, long long* size, long long* changed_ns);
// Flushes a directory entry (after a create or rename in it).
bool SyncDirectoryOf(std::string_view path);

}  // namespace platform
