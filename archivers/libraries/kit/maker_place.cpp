#include "maker_place.h"

#include "paths.h"
#include "result_codes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

int codeForWriteError(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT:
        return QM_ERR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
        return QM_ERR_NOT_WRITABLE;
    default:
        return QM_ERR_WRITE_FAILED;
    }
}

std::string hostJoin(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

namespace {

std::atomic<unsigned> tempCounter{0};

// A program is written as ".qm-<pid>-<n>.tmp" in the output folder and renamed into place when complete.

constexpr char kTempPrefix[] = ".qm-";

std::string tempName(unsigned n) {
    return kTempPrefix + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
}

// The process id in a temporary name of ours, or 0 when the name is not one.
pid_t tempOwner(const std::string& name) {
    const size_t p = sizeof kTempPrefix - 1;
    if (name.size() < p + 7 || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
    size_t dash = name.find('-', p);
    if (dash == std::string::npos || dash == p) return 0;
    long pid = 0;
    for (size_t i = p; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    for (size_t i = dash + 1; i < name.size() - 4; ++i)
        if (name[i] < '0' || name[i] > '9') return 0;
    return static_cast<pid_t>(pid);
}

} // namespace

unsigned removeStaleTemps(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard lock(mutex);
        if (!done.insert(folder).second) return 0;
    }
    unsigned removed = 0;
    for (const std::string& name : qm::paths::storedNamesStartingWith(folder, kTempPrefix)) {
        pid_t pid = tempOwner(name);
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::string path = hostJoin(folder, name);
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    return removed;
}

namespace {

// /proc, through which a file opened with O_TMPFILE is given a name (its /proc/self/fd link, which an
// unprivileged process may link from), opened once and kept: -1 without /proc (a container or chroot may
// lack it, or lose it), and the temporary file then has a name from the start. Looked for again while
// it is missing, and in a child of fork, whose /proc may differ; a /proc unmounted later stays usable
// through the descriptor. Names under it are looked up when used, so "self" is always this process.
std::atomic<int> keptProc{-1};
std::mutex procMutex;

int procFolder() {
    int fd = keptProc.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    std::lock_guard lock(procMutex);
    static std::once_flag atFork;
    std::call_once(atFork, [] {
        pthread_atfork(nullptr, nullptr, [] {
            int inherited = keptProc.exchange(-1);
            if (inherited >= 0) ::close(inherited);
            new (&procMutex) std::mutex;
        });
    });
    if ((fd = keptProc.load()) >= 0) return fd;
    fd = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && ::faccessat(fd, "self/fd", X_OK, 0) != 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) keptProc.store(fd, std::memory_order_release);
    return fd;
}

} // namespace

// While a named temporary file exists, the thread that made it holds SIGINT, SIGTERM and SIGHUP blocked (its
// own signal mask: no handler of the process changes), so that none of them ends the process on that thread
// with the file left behind; the library's other threads block every signal. What arrived meanwhile is
// looked at before the file is given its name: a signal that will end the process once it is let through
// (no handler, not ignored, not blocked by the caller) removes the file instead. The mask is put back
// after the file is removed or named, and the signal then takes its course: a handler of the program's
// own runs, a signal the program ignores stays ignored.
class TempGuard {
public:
    TempGuard() {
        sigset_t held = interrupting();
        active_ = pthread_sigmask(SIG_BLOCK, &held, &before_) == 0;
    }
    ~TempGuard() {
        if (active_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;

    // True when a signal held meanwhile ends the process once the mask is put back.
    bool ending() const {
        sigset_t pending;
        if (!active_ || sigpending(&pending) != 0) return false;
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now {};
            if (sigismember(&pending, sig) == 1 && sigismember(&before_, sig) == 0 &&
                sigaction(sig, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) &&
                now.sa_handler == SIG_DFL)
                return true;
        }
        return false;
    }

private:
    static sigset_t interrupting() {
        sigset_t s;
        sigemptyset(&s);
        sigaddset(&s, SIGINT);
        sigaddset(&s, SIGTERM);
        sigaddset(&s, SIGHUP);
        return s;
    }
    bool active_ = false;
    sigset_t before_{};
};

ProgramFile::ProgramFile() = default;

ProgramFile::~ProgramFile() {
    abandon();
}

int ProgramFile::create(const std::string& folder, bool named) {
    folder_ = folder;
    // A file with no name in the output folder, given its name only when complete: nothing to remove when
    // the make fails or the process is killed, and one change of the folder instead of three. A file
    // system without unnamed files gets a named temporary file instead.
    if (procFolder() >= 0) {
        fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0777);
        if (fd_ >= 0) return 0;
    }
    if (!named) return EOPNOTSUPP;
    guard_ = std::make_unique<TempGuard>();
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = hostJoin(folder, tempName(tempCounter++));
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        guard_.reset();
        return err;
    }
    return 0;
}

int ProgramFile::place(const std::string& target, bool replace, bool& closing) {
    closing = false;
    if (temp_.empty()) {
        // What close would report (a file system that writes back only then): the descriptor stays open
        // for the naming, a duplicate is closed instead.
        const int probe = ::dup(fd_);
        if (probe < 0 || ::close(probe) != 0) {
            closing = true;
            return errno;
        }
        // A new name at once; over an existing program (replace) through a temporary name and a rename,
        // so that the old program is replaced whole or not at all.
        const int proc = procFolder();
        const std::string self = "self/fd/" + std::to_string(fd_);
        int r = ::linkat(proc, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == EEXIST && replace) {
            for (int attempt = 0; attempt < 100; ++attempt) {
                temp_ = hostJoin(folder_, tempName(tempCounter++));
                r = ::linkat(proc, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
                if (r == 0 || errno != EEXIST) break;
            }
            if (r != 0) {
                temp_.clear();
                return errno;
            }
            if (::rename(temp_.c_str(), target.c_str()) != 0) return errno;
            temp_.clear();
        } else if (r != 0) {
            return errno;
        }
        ::close(fd_);
        fd_ = -1;
        return 0;
    }
    // An interruption that ends the process removes the file instead (abandon, as every failure does).
    if (guard_ && guard_->ending()) return EINTR;
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        closing = true;
        return errno;
    }
    int r;
    if (replace) {
        r = ::rename(temp_.c_str(), target.c_str());
    } else {
        r = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link fails the same way on an existing
            // name.
            r = ::link(temp_.c_str(), target.c_str());
            if (r == 0) ::unlink(temp_.c_str());
        }
    }
    if (r != 0) return errno;
    temp_.clear();
    guard_.reset();
    return 0;
}

void ProgramFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
    guard_.reset();
}

} // namespace qm::maker
