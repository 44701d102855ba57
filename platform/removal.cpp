// Deleting with retries (see removal.h).
#include "platform/removal.h"

#include <time.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {

namespace {

// Errors that may go away when the holder lets the file go.
bool Transient(int error) {
    return error == EBUSY || error == EINTR || error == EAGAIN || error == ETXTBSY;
}

void PauseBriefly() {
    struct timespec pause = {0, 20 * 1000 * 1000};  // 20 ms
    ::nanosleep(&pause, nullptr);
}

}  // namespace

bool RemoveFileRetrying(std::string_view path, int tries) {
    for (int i = 0; i < tries; ++i) {
        if (RemoveFile(path)) return true;
        int error = errno;
        if (!Transient(error)) return false;
        if (i + 1 < tries) PauseBriefly();
        errno = error;
    }
    return false;
}

}  // namespace platform
