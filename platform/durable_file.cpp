// Durable file writes through a hidden temporary file, a flush and a rename
// or link (see durable_file.h). Owns the temporary file from Open to the
// commit; every failure removes it (but for a name already taken at
// CommitNew) and returns false with errno.
#include "platform/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/exact_files.h"
#include "platform/files.h"
#include "platform/path.h"

namespace platform {

namespace {

// Temporary names keep at most this much of the final name, so that the
// name with its suffix stays within the host's name length.
constexpr std::size_t kTempNameKeep = 200;
// Attempts at a free temporary name before giving up.
constexpr int kTempNameTries = 100;

std::atomic<unsigned> temp_counter{0};

// The folder of the host path flushed now, or noted in `later`.
bool FolderDone(const std::string& host, FolderFlushes* later) {
    if (later == nullptr) return SyncFolderOfExact(host);
    later->Add(host);
    return true;
}

}  // namespace

void FolderFlushes::Add(const std::string& host_path) {
    std::size_t slash = host_path.rfind('/');
    folders_.insert(slash == std::string::npos ? "." : host_path.substr(0, slash == 0 ? 1 : slash));
}

bool FolderFlushes::Flush() {
    bool ok = true;
    int error = 0;
    for (const std::string& folder : folders_) {
        if (!SyncFolderExact(folder.c_str())) {
            ok = false;
            error = errno;
        }
    }
    folders_.clear();
    if (!ok) errno = error;
    return ok;
}

bool WriteFileDurably(std::string_view path, const void* data, std::size_t size, unsigned mode) {
    DurableFile file;
    return file.Open(path, mode) && file.Write(data, size) && file.Commit();
}

bool DurableFile::Open(std::string_view final_path, unsigned mode) {
    Abandon();
    error_ = 0;
    exact_ = false;
    final_text_.assign(final_path);
    host_path_ = ResolvePath(final_path);
    return Create(mode);
}

bool DurableFile::OpenExact(std::string_view host_path, unsigned mode) {
    Abandon();
    error_ = 0;
    exact_ = true;
    final_text_.assign(host_path);
    host_path_.assign(host_path);
    return Create(mode);
}

// The final name on the host, found again at the commit: a file made in
// another case since Open is the one replaced, or counts as taken.
std::string DurableFile::FinalHostPath() const {
    return exact_ ? final_text_ : ResolvePath(final_text_);
}

// Creates the temporary file beside host_path_.
bool DurableFile::Create(unsigned mode) {
    if (host_path_.empty()) return Fail(ENOENT);
    if (host_path_.back() == '/') return Fail(EISDIR);

    std::size_t slash = host_path_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : host_path_.substr(0, slash + 1);
    std::string name = host_path_.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() > kTempNameKeep) name.resize(kTempNameKeep);
    std::string prefix = folder + "." + name + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        std::string candidate = prefix + std::to_string(temp_counter.fetch_add(1));
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
        if (fd >= 0) {
            fd_ = fd;
            temp_path_ = std::move(candidate);
            synced_ = false;
            return true;
        }
        if (errno != EEXIST) return Fail(errno);
    }
    return Fail(EEXIST);
}

bool DurableFile::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return Refused();
    if (!WriteFully(fd_, data, size)) return Fail(errno ? errno : EIO);
    return true;
}

void DurableFile::StartFlush() {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only a hint: the flush that counts is Flush's.
    if (fd_ >= 0 && !synced_) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// Flushes and closes the temporary file once; it stays on disk.
bool DurableFile::Flush() {
    if (synced_) return true;
    if (fd_ < 0) return Refused();
    if (::fsync(fd_) != 0) return Fail(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    synced_ = true;
    return true;
}

void FlushTogether(const std::vector<DurableFile*>& files) {
    std::vector<DurableFile*> waiting;
    for (DurableFile* f : files)
        if (f != nullptr && f->is_open()) waiting.push_back(f);
    for (DurableFile* f : waiting) f->StartFlush();
    // Each file's flush touches that file alone, so the helpers share
    // nothing but the index of the next file to take.
    std::atomic<std::size_t> next{0};
    auto work = [&waiting, &next] {
        for (std::size_t i = next++; i < waiting.size(); i = next++) waiting[i]->Flush();
    };
    constexpr std::size_t kMostAtOnce = 8;
    std::vector<std::thread> helpers;
    const std::size_t wanted = std::min(waiting.size(), kMostAtOnce);
    for (std::size_t n = 1; n < wanted; ++n) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers: this thread does the rest
        }
    }
    work();
    for (std::thread& h : helpers) h.join();
}

bool DurableFile::Commit(FolderFlushes* later) {
    if (temp_path_.empty()) return Refused();
    if (!Flush()) return false;
    host_path_ = FinalHostPath();
    if (::rename(temp_path_.c_str(), host_path_.c_str()) != 0) return Fail(errno);
    temp_path_.clear();
    return FolderDone(host_path_, later);
}

bool DurableFile::CommitNew(std::string_view final_path, FolderFlushes* later) {
    if (temp_path_.empty()) return Refused();
    final_text_.assign(final_path);
    return CommitNew(later);
}

bool DurableFile::CommitNew(FolderFlushes* later) {
    if (temp_path_.empty()) return Refused();
    if (!Flush()) return false;
    host_path_ = FinalHostPath();
    if (::link(temp_path_.c_str(), host_path_.c_str()) != 0) {
        if (errno == EEXIST) return false;  // the temporary file stays for another name
        return Fail(errno);
    }
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    return FolderDone(host_path_, later);
}

void DurableFile::Abandon() {
    int error = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    temp_path_.clear();
    synced_ = false;
    errno = error;
}

bool DurableFile::Fail(int error) {
    Abandon();
    error_ = error;
    errno = error;
    return false;
}

bool DurableFile::Refused() {
    errno = error_ ? error_ : EBADF;
    return false;
}

}  // namespace platform
