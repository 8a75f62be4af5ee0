#include "maker_place.h"

#include "paths.h"
#include "result_codes.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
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

// True when a file opened with O_TMPFILE can be given a name: through /proc/self/fd, which an unprivileged
// process may link from. Without /proc (a container or chroot may lack it, or lose it) the temporary file
// has a name from the start. Asked for each program: one cheap call.
bool unnamedFilesNameable() {
    return ::access("/proc/self/fd", X_OK) == 0;
}

// While a program is written, an interrupting signal (SIGINT, SIGTERM, SIGHUP) removes the temporary file
// before the process ends as the signal asks. A signal the process ignores stays ignored; a handler of the
// process's own runs after the removal.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
char cleanupPath[PATH_MAX + 1];
struct sigaction previousActions[3];
std::atomic<bool> guardInUse{false};

void removeTempOnSignal(int sig, siginfo_t* info, void* context) {
    int saved = errno;
    if (cleanupPath[0]) ::unlink(cleanupPath);
    cleanupPath[0] = '\0';
    for (int i = 0; i < 3; ++i) {
        if (kCleanupSignals[i] != sig) continue;
        const struct sigaction& old = previousActions[i];
        if (old.sa_flags & SA_SIGINFO) {
            if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
        } else if (old.sa_handler == SIG_DFL) {
            sigaction(sig, &old, nullptr);
            raise(sig); // delivered when this handler returns
        } else if (old.sa_handler != SIG_IGN) {
            old.sa_handler(sig);
        }
    }
    errno = saved;
}

} // namespace

class TempGuard {
public:
    explicit TempGuard(const std::string& path) {
        if (path.size() > PATH_MAX || guardInUse.exchange(true)) return;
        std::memcpy(cleanupPath, path.c_str(), path.size() + 1);
        struct sigaction sa {};
        sa.sa_sigaction = removeTempOnSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) {
            installed_[i] = false;
            struct sigaction old {};
            if (sigaction(kCleanupSignals[i], nullptr, &old) != 0) continue;
            if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
            previousActions[i] = old;
            installed_[i] = sigaction(kCleanupSignals[i], &sa, nullptr) == 0;
        }
        active_ = true;
    }
    ~TempGuard() {
        if (!active_) return;
        for (int i = 0; i < 3; ++i)
            if (installed_[i]) sigaction(kCleanupSignals[i], &previousActions[i], nullptr);
        cleanupPath[0] = '\0';
        guardInUse = false;
    }
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;

private:
    bool active_ = false;
    bool installed_[3] = {};
};

ProgramFile::ProgramFile() = default;

ProgramFile::~ProgramFile() {
    abandon();
}

int ProgramFile::create(const std::string& folder) {
    folder_ = folder;
    // A file with no name in the output folder, given its name only when complete: nothing to remove when
    // the make fails or the process is killed, and one change of the folder instead of three. A file
    // system without unnamed files gets a named temporary file instead.
    if (unnamedFilesNameable()) {
        fd_ = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0777);
        if (fd_ >= 0) return 0;
    }
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temp_ = hostJoin(folder, tempName(tempCounter++));
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        return err;
    }
    guard_ = std::make_unique<TempGuard>(temp_);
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
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        int r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == EEXIST && replace) {
            for (int attempt = 0; attempt < 100; ++attempt) {
                temp_ = hostJoin(folder_, tempName(tempCounter++));
                r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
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
