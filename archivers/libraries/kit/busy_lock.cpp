#include "busy_lock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

namespace {

// Opens (creating) the lock file; -1 when it cannot be used. In a shared folder such as /tmp the file must
// be a regular file of our own, never a link someone planted.
int openLock(const char* library) {
    std::string path = busyLockPath(library);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string busyLockPath(const char* library) {
    std::string folder = "/tmp";
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
        struct stat st {};
        if (stat(run, &st) == 0 && S_ISDIR(st.st_mode)) folder = run;
    }
    return folder + "/quillmark-" + library + "-" + std::to_string(getuid()) + ".lock";
}

BusyLock::BusyLock(const char* library) : fd_(openLock(library)) {
    if (fd_ < 0) return;
    int r;
    do {
        r = flock(fd_, LOCK_SH);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

BusyLock::~BusyLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

bool busyElsewhere(const char* library) {
    int fd = openLock(library);
    if (fd < 0) return false;
    bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

} // namespace qm::maker
