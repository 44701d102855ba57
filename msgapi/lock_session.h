// The lock session that Squish and JAM areas share: what a handle changes
// while it holds the area's lock is held back and published (or dropped)
// when the outermost lock ends, so another reader finds the area whole as
// before the session or whole as after it.
//
// An area kind derives from SessionArea and gives the three steps of its
// own: taking the file lock, publishing (or dropping) the session, and
// releasing the lock. Lock and Unlock nest; Guard takes the lock for one
// change when the caller does not hold it; Change marks a change in
// progress, so that one broken off spoils the session.
#pragma once

#include "msgapi/internal.h"

namespace msgapi {
namespace detail {

class SessionArea : public Area {
public:
    int lock_depth_ = 0;
    bool session_ = false;  // the area's state is the session's, read at its start
    bool changed_ = false;  // something to publish when it ends
    bool spoiled_ = false;  // a change failed or was broken off: nothing is published

    // The lock from outside (false, last error set, when it is not taken),
    // the end of the session (true when it was published or had nothing to
    // publish; it is forgotten either way) and the lock's release.
    virtual bool TakeLock() = 0;
    virtual bool EndSession() = 0;
    virtual bool ReleaseLock() = 0;

    int Lock() override;
    // The outermost unlock ends the session: -1 (kErrNoLock) without a
    // lock, -1 when the session was not published.
    int Unlock() override;

    // Takes the lock for one change when the caller does not hold it; the
    // change is then published when the guard finishes or goes.
    class Guard {
    public:
        explicit Guard(SessionArea* area);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool ok() const { return ok_; }
        // Ends the change: publishes it when this guard took the lock.
        // False (last error set) when the change or its publication failed.
        bool Finish();

    private:
        SessionArea* area_;
        bool ok_ = false;
        bool taken_ = false;
    };

    // Marks a change of the session in progress: one that is broken off
    // (a failed write, an early return, an exception) spoils the session.
    class Change {
    public:
        explicit Change(SessionArea* area) : area_(area) { area_->changed_ = true; }
        ~Change() {
            if (!done_) area_->spoiled_ = true;
        }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        void Done() { done_ = true; }

    private:
        SessionArea* area_;
        bool done_ = false;
    };
};

}  // namespace detail
}  // namespace msgapi
