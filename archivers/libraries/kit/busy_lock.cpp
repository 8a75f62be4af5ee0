#include "busy_lock.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

namespace {

// This process's id, asked of the system once, and once more in a child of fork: every command compares
// it with the process a kept descriptor was opened in.
std::atomic<pid_t> knownPid{0};

pid_t processId() {
    pid_t pid = knownPid.load(std::memory_order_relaxed);
    if (pid != 0) return pid;
    static std::once_flag atFork;
    std::call_once(atFork, [] { pthread_atfork(nullptr, nullptr, [] { knownPid.store(0); }); });
    pid = getpid();
    knownPid.store(pid, std::memory_order_relaxed);
    return pid;
}

// Opens (creating) the lock file; -1 when it cannot be used. In a shared folder such as /tmp the file must
// be a regular file of our own, never a link someone planted.
int openLock(const std::string& path, struct stat& st) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One descriptor per library serves every command and every busy test (not one open each), checked
// against the file the path names at that moment (one stat) before each use: a lock file removed
// or replaced meanwhile is opened again, and so is one inherited through fork (its locks would be the
// parent's). While commands of this process run, they share one shared lock on that descriptor.
struct KeptLock {
    std::string path;
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t pid = 0;
    int holders = 0; // commands of this process holding the shared lock through fd
};

// An object, not a pointer: a library unloaded closes what it kept open.
struct KeptLocks {
    std::map<std::string, KeptLock> byLibrary;
    ~KeptLocks() {
        for (auto& [library, k] : byLibrary)
            if (k.fd >= 0 && k.pid == processId()) ::close(k.fd);
    }
};

std::mutex keptMutex;
std::map<std::string, KeptLock>& keptLocks() {
    static KeptLocks locks;
    return locks.byLibrary;
}

// The path the lock of library has now for user uid, at one stat when it is the one kept.
std::string currentPath(const char* library, const KeptLock& kept, uid_t uid) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (kept.fd >= 0 && run && run[0] == '/' &&
        kept.path == std::string(run) + "/quillmark-" + library + "-" + std::to_string(uid) + ".lock")
        return kept.path; // the folder exists if the file does: checked by the caller's stat
    return busyLockPath(library);
}

// The kept descriptor of library, checked or opened again; -1 when the lock file cannot be used. With
// holders the descriptor carries their lock and is never replaced: -1 when it no longer names the file.
// Called with keptMutex held, pid being this process's.
int keptFd(const char* library, pid_t pid) {
    KeptLock& k = keptLocks()[library];
    if (k.fd >= 0 && k.pid != pid) {
        ::close(k.fd); // the parent's: closing this copy leaves its locks alone
        k = KeptLock{};
    }
    const uid_t uid = getuid();
    const std::string path = currentPath(library, k, uid);
    struct stat st {};
    if (k.fd >= 0) {
        if (path == k.path && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == k.dev &&
            st.st_ino == k.ino && st.st_uid == uid)
            return k.fd;
        if (k.holders > 0) return -1;
        ::close(k.fd);
        k = KeptLock{};
    }
    int fd = openLock(path, st);
    if (fd < 0) return -1;
    k.path = path;
    k.fd = fd;
    k.dev = st.st_dev;
    k.ino = st.st_ino;
    k.pid = pid;
    return fd;
}

void lockShared(int fd, bool& held) {
    int r;
    do {
        r = flock(fd, LOCK_SH);
    } while (r != 0 && errno == EINTR);
    held = r == 0;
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

BusyLock::BusyLock(const char* library) : library_(library) {
    std::lock_guard guard(keptMutex);
    KeptLock& k = keptLocks()[library];
    int fd = keptFd(library, processId());
    if (fd >= 0) {
        if (k.holders == 0) {
            bool held = false;
            lockShared(fd, held);
            if (!held) return;
        }
        ++k.holders;
        kept_ = true;
        return;
    }
    if (k.holders == 0) return;
    // The kept descriptor carries other commands' lock but the path names another file now: this command
    // holds a descriptor of its own on that file.
    struct stat st {};
    fd_ = openLock(busyLockPath(library), st);
    if (fd_ < 0) return;
    bool held = false;
    lockShared(fd_, held);
    if (!held) {
        ::close(fd_);
        fd_ = -1;
    }
}

BusyLock::~BusyLock() {
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
    if (!kept_) return;
    std::lock_guard guard(keptMutex);
    KeptLock& k = keptLocks()[library_];
    if (k.pid == processId() && --k.holders == 0 && k.fd >= 0) flock(k.fd, LOCK_UN);
}

bool busyElsewhere(const char* library) {
    std::lock_guard guard(keptMutex);
    KeptLock& k = keptLocks()[library];
    // A command of this process holds the lock through the kept descriptor: some lock other than this
    // caller's is held.
    const pid_t pid = processId();
    if (k.holders > 0 && k.pid == pid) return true;
    int fd = keptFd(library, pid);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

} // namespace qm::maker
