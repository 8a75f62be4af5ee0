// The "library busy" lock: a per-user lock file, one per library, that every command holds (shared) with
// flock for its whole length. Another process asks whether anyone holds it by trying an exclusive lock.
// Shared holders never wait for each other, so two processes making programs at once both proceed. The
// lock file stays open between calls (one descriptor per library and process).
#pragma once

#include <string>

namespace qm::maker {

// $XDG_RUNTIME_DIR/quillmark-<library>-<uid>.lock, or /tmp/... when that variable names no folder.
std::string busyLockPath(const char* library);

class BusyLock {
public:
    // Takes the shared lock; a lock file that cannot be opened or is not ours is skipped (the command still
    // runs, it is only invisible to the busy test).
    explicit BusyLock(const char* library);
    ~BusyLock();
    BusyLock(const BusyLock&) = delete;
    BusyLock& operator=(const BusyLock&) = delete;

private:
    std::string library_;
    bool kept_ = false; // holding the lock through the library's kept descriptor
    int fd_ = -1;       // or through a descriptor of its own
};

// True when some open lock on the library's lock file other than the caller's own is held.
bool busyElsewhere(const char* library);

} // namespace qm::maker
