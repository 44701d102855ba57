// The lock session of Squish and JAM areas (see lock_session.h).
#include "msgapi/lock_session.h"

namespace msgapi {
namespace detail {

int SessionArea::Lock() {
    if (lock_depth_ == 0 && !TakeLock()) return -1;
    ++lock_depth_;
    return 0;
}

int SessionArea::Unlock() {
    if (lock_depth_ == 0) {
        SetError(kErrNoLock);
        return -1;
    }
    if (--lock_depth_ > 0) return 0;
    bool published = EndSession();
    if (!ReleaseLock() && published) {
        SetError(kErrNoLock);
        return -1;
    }
    return published ? 0 : -1;
}

SessionArea::Guard::Guard(SessionArea* area) : area_(area) {
    if (area_->lock_depth_ > 0) {
        ok_ = true;
    } else {
        ok_ = area_->TakeLock();
        taken_ = ok_;
    }
    if (ok_) ++area_->lock_depth_;
}

SessionArea::Guard::~Guard() {
    if (ok_) Finish();
}

bool SessionArea::Guard::Finish() {
    if (!ok_) return false;
    ok_ = false;
    --area_->lock_depth_;
    if (!taken_) return true;
    bool published = area_->EndSession();
    area_->ReleaseLock();
    return published;
}

}  // namespace detail
}  // namespace msgapi
