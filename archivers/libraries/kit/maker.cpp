#include "maker.h"
#include "maker_layout.h"

#include "busy_lock.h"
#include "extract_msg.h"
#include "extract_names.h"
#include "le.h"
#include "paths.h"
#include "result_codes.h"
#include "trailer.h"
#include "utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <iconv.h>
#include <limits.h>
#include <linux/futex.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <set>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace qm::maker {

// ---- report ---------------------------------------------------------------------------------------------

void Report::line(std::string text) {
    text_ += text;
    text_ += '\n';
}

void Report::copyTo(char* out, int size) const {
    if (!out || size <= 0) return;
    size_t n = std::min(text_.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text_.data(), n);
    out[n] = '\0';
}

namespace {

std::string escaped(std::string_view s, bool escapeHigh) {
    std::string out;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (escapeHigh && c >= 0x80)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string fromCp932(std::string_view s) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string in(s), out(s.size() * 3 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    size_t il = in.size(), ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || il != 0) return {};
    out.resize(out.size() - ol);
    return out;
}

} // namespace

std::string entryCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

std::string renamedLine(qm_module_kind module, const std::string& counted,
                        const std::vector<std::string>& names, bool more) {
    std::string list;
    for (const auto& n : names)
        list += (list.empty() ? "" : ", ") + n;
    return "renamed " + counted + ": the " + qm_module_label(module) +
           " extractor writes their names with %XX for what a name cannot hold or would hide or turn around "
           "(control, bidirectional and zero-width characters): " +
           list + (more ? ", ..." : "");
}

int nameRulesFor(qm_module_kind module) {
    switch (module) {
    case QM_MODULE_LINUX:
        return QM_RULES_POSIX;
    case QM_MODULE_WIN_GUI:
    case QM_MODULE_WIN_CONSOLE:
        return QM_RULES_WINDOWS;
    default:
        return -1;
    }
}

std::string nameReasonText(int reason) {
    static std::once_flag english;
    std::call_once(english, [] { qm_msg_use(QM_LANG_EN); });
    return qm_name_reason_text(reason);
}

std::string readableName(std::string_view bytes) {
    if (qm_utf8_valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()))
        return escaped(bytes, false);
    std::string converted = fromCp932(bytes);
    if (!converted.empty()) return escaped(converted, false);
    return escaped(bytes, true);
}

// ---- source ---------------------------------------------------------------------------------------------

namespace {

// A mapped source whose file is cut short while it is read raises SIGBUS on the first page past the new
// end. Mappings are registered here; the handler puts a page of zeros over a faulting page of a registered
// mapping and notes it, so the reading goes on and the make is refused afterwards. Faults elsewhere go to
// the handler that was installed before (or end the process as they would have).
struct GuardSlot {
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<int> faulted{0};
};
constexpr int kGuardSlots = 64;
GuardSlot guardSlots[kGuardSlots];
struct sigaction previousBus;
uintptr_t pageSize = 4096;
std::once_flag busHandlerOnce;

void onBus(int sig, siginfo_t* info, void* context) {
    uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    for (GuardSlot& g : guardSlots) {
        uintptr_t b = g.begin.load(), e = g.end.load();
        if (b == 0 || at < b || at >= e) continue;
        void* page = reinterpret_cast<void*>(at & ~(pageSize - 1));
        if (mmap(page, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
            g.faulted.store(1);
            return;
        }
    }
    if (previousBus.sa_flags & SA_SIGINFO) {
        if (previousBus.sa_sigaction) {
            previousBus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN) {
        previousBus.sa_handler(sig);
        return;
    }
    // Not a source of ours: the fault happens again on return, and ends the process as it would have.
    signal(SIGBUS, SIG_DFL);
}

void installBusHandler() {
    std::call_once(busHandlerOnce, [] {
        long page = sysconf(_SC_PAGESIZE);
        if (page > 0) pageSize = static_cast<uintptr_t>(page);
        struct sigaction sa {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &previousBus);
    });
}

// A free slot for [begin, end), or -1 when every slot is taken (the source is then read instead).
int guardMapping(const void* begin, size_t length) {
    installBusHandler();
    for (int i = 0; i < kGuardSlots; ++i) {
        uintptr_t expected = 0;
        uintptr_t b = reinterpret_cast<uintptr_t>(begin);
        if (guardSlots[i].begin.compare_exchange_strong(expected, b)) {
            guardSlots[i].faulted.store(0);
            guardSlots[i].end.store(b + length);
            return i;
        }
    }
    return -1;
}

void unguardMapping(int slot) {
    if (slot < 0) return;
    guardSlots[slot].end.store(0);
    guardSlots[slot].begin.store(0);
}

} // namespace

Source::~Source() {
    if (mapped_) {
        munmap(const_cast<unsigned char*>(data_), size_);
        unguardMapping(guard_);
    }
    if (fd_ >= 0) ::close(fd_);
}

int Source::readAll() {
    buffer_.resize(size_);
    size_t got = 0;
    while (got < size_) {
        ssize_t n = pread(fd_, buffer_.data() + got, size_ - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break; // cut short meanwhile: what was read is the file
        got += static_cast<size_t>(n);
    }
    size_ = got;
    data_ = buffer_.data();
    return 0;
}

int Source::open(const std::string& hostPath) {
    // O_NONBLOCK: a FIFO in place of an archive must not hang the library; it is refused below.
    fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return errno;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    size_ = static_cast<size_t>(st.st_size);
    mtime_ = st.st_mtim;
    ctime_ = st.st_ctim;
    if (size_ == 0) return 0;
    if (size_ <= kReadLimit) return readAll();
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (p == MAP_FAILED) {
        size_ = 0;
        return errno;
    }
    guard_ = guardMapping(p, size_);
    if (guard_ < 0) {
        munmap(p, size_);
        return readAll();
    }
    data_ = static_cast<const unsigned char*>(p);
    mapped_ = true;
    return 0;
}

Source::Change Source::change() const {
    if (!mapped_) return Change::None;
    if (guardSlots[guard_].faulted.load()) return Change::Shorter;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || static_cast<size_t>(st.st_size) < size_) return Change::Shorter;
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (!same(st.st_mtim, mtime_) || !same(st.st_ctim, ctime_)) return Change::Written;
    return Change::None;
}

// ---- module folder --------------------------------------------------------------------------------------

namespace {
std::string findLibraryFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&findLibraryFolder), &info) || !info.dli_fname) return {};
    char real[PATH_MAX];
    std::string file = realpath(info.dli_fname, real) ? real : info.dli_fname;
    size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}
} // namespace

std::string libraryFolder() {
    // Where the loaded file lies does not change while it is loaded: found once.
    static const std::string folder = findLibraryFolder();
    return folder;
}

namespace {

// ---- writing --------------------------------------------------------------------------------------------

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

// Writes all of data at the file's position, or at the offset at (the position is then left where it was).
bool writeAll(int fd, const void* data, size_t len, std::optional<uint64_t> at = std::nullopt) {
    const char* p = static_cast<const char*>(data);
    while (len) {
        ssize_t n = at ? ::pwrite(fd, p, len, static_cast<off_t>(*at)) : ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
        if (at) *at += static_cast<uint64_t>(n);
    }
    return true;
}

std::atomic<unsigned> tempCounter{0};

// The trailer's CRC-32 (the same as qm_crc32_update), through zlib's faster implementation.
uint32_t payloadCrc(uint32_t crc, const void* data, size_t len) {
    const Bytef* p = static_cast<const Bytef*>(data);
    while (len) {
        uInt n = static_cast<uInt>(std::min<size_t>(len, 1u << 30));
        crc = static_cast<uint32_t>(crc32(crc, p, n));
        p += n;
        len -= n;
    }
    return crc;
}

// The line for a source changed under us (Source::change).
std::string sourceChanged(const std::string& source, Source::Change change) {
    return "the archive " + readableName(source) +
           (change == Source::Change::Shorter ? " became shorter" : " was written to") +
           " while it was read (another program is writing it): nothing was made; make the program again "
           "once the archive is complete";
}

// ---- temporary files -------------------------------------------------------------------------------------
//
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

// Removes the temporary files a killed run of ours left in folder: our user's regular files whose process is
// gone. Once per folder per process, so that making stays independent of how many files the folder holds.
void removeStaleTemps(const std::string& folder, Report& report) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard lock(mutex);
        if (!done.insert(folder).second) return;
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
    if (removed)
        report.line("removed " + std::to_string(removed) + " unfinished temporary file" +
                    (removed == 1 ? "" : "s") + " that an interrupted run left in " + folder);
}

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

struct Output {
    std::string folder; // host folder
    std::string name;   // file name to create (or the existing one to replace)
};

// The extractor module, opened once and kept between makes: each make checks it with one stat against the
// file the path names now and opens it again when it was replaced, written or had its mode changed (its
// identity, size, modification or change time differ). The bytes are always read through the descriptor
// at explicit offsets, so makes on several threads share it.
struct OpenModule {
    int fd = -1;
    size_t size = 0;
    // The module's bytes and where the archive goes among them (maker_layout.h), read when the first
    // program is written from it, once: every program is then written from these bytes.
    mutable std::once_flag readOnce;
    mutable std::vector<unsigned char> bytes;
    mutable ModuleLayout layout;
    mutable int readError = 0;
    // 0, or the errno of the failed read.
    int load() const {
        std::call_once(readOnce, [this] {
            bytes.resize(size);
            for (size_t got = 0; got < size;) {
                ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    readError = n < 0 ? errno : EIO;
                    return;
                }
                got += static_cast<size_t>(n);
            }
            layout = moduleLayout(bytes.data(), size);
        });
        return readError;
    }
    // Where a PE module keeps its checksum, 0 for other modules. The module's own checksum is wrong once
    // the archive is part of the file: programs carry 0 there, as signing tools expect of an unsigned PE.
    off_t peChecksumAt = 0;
    ~OpenModule() {
        if (fd >= 0) ::close(fd);
    }
    // Why the file cannot be the module of that kind, or empty when it is one: read once, when its bytes
    // are first needed (at the copy, so that nothing reads the module earlier than the copy did).
    const std::string& problem(qm_module_kind kind, const std::string& host) const {
        std::call_once(checked_, [&] { problem_ = moduleProblem(kind, host); });
        return problem_;
    }

private:
    std::string moduleProblem(qm_module_kind kind, const std::string& host) const;
    mutable std::once_flag checked_;
    mutable std::string problem_;
};

// An extractor module of ours is an executable of its kind's format (ELF; MZ, with a PE or an NE header for
// the Windows kinds) and holds the trailer's magic, which its code looks for at the end of its own file:
// a file of that name that is empty, cut short or something else would make programs that never run.
std::string OpenModule::moduleProblem(qm_module_kind kind, const std::string& host) const {
    const std::string fix = ": install the module again (it is built with the libraries)";
    constexpr size_t kLargest = size_t(64) << 20;
    if (size < 64)
        return "the extractor module " + host + " is " + std::to_string(size) +
               " bytes long, too short to be one" + fix;
    if (size > kLargest)
        return "the extractor module " + host + " is " + std::to_string(size) +
               " bytes long, larger than any module" + fix;
    std::vector<unsigned char> bytes(size);
    for (size_t got = 0; got < size;) {
        ssize_t n = pread(fd, bytes.data() + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return "cannot read the extractor module " + host + ": " + std::strerror(n < 0 ? errno : EIO);
        got += static_cast<size_t>(n);
    }
    const char* format = "an MZ program";
    bool fits = bytes[0] == 'M' && bytes[1] == 'Z';
    const uint32_t next = qm_le32(bytes.data() + 0x3C);
    switch (kind) {
    case QM_MODULE_LINUX:
        format = "an ELF program";
        fits = std::memcmp(bytes.data(),
                           "\x7F"
                           "ELF",
                           4) == 0;
        break;
    case QM_MODULE_WIN_GUI:
    case QM_MODULE_WIN_CONSOLE:
        format = "a PE program";
        fits = fits && next <= size - 4 && std::memcmp(bytes.data() + next, "PE\0\0", 4) == 0;
        break;
    case QM_MODULE_WIN16:
        format = "an NE program";
        fits = fits && next <= size - 2 && bytes[next] == 'N' && bytes[next + 1] == 'E';
        break;
    default:
        break;
    }
    if (!fits)
        return "the extractor module " + host + " is not " + format + ", as the " + qm_module_label(kind) +
               " extractor is" + fix;
    const size_t mark = sizeof QM_SFX_MAGIC - 1;
    if (std::search(bytes.begin(), bytes.end(), QM_SFX_MAGIC, QM_SFX_MAGIC + mark) == bytes.end())
        return "the extractor module " + host + " is " + format +
               " but not an extractor of this build (it does not read this build's programs)" + fix;
    return {};
}

struct KeptModule {
    std::string path;
    struct stat st {};
    std::shared_ptr<const OpenModule> open;
};

std::mutex keptModuleMutex;
KeptModule keptModule; // an object, not a pointer: a library unloaded closes what it kept open

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

enum class ModuleState { Ready, Missing, Unreadable, NotRegular };

// The file offset of the CheckSum field of the PE module in fd (the optional header's bytes 64-67, in PE32
// and PE32+ alike), 0 when the file is no PE.
off_t peChecksumOffset(int fd, size_t size) {
    unsigned char mz[64], pe[24 + 68];
    if (size < sizeof mz || pread(fd, mz, sizeof mz, 0) != static_cast<ssize_t>(sizeof mz) || mz[0] != 'M' ||
        mz[1] != 'Z')
        return 0;
    const uint32_t at = qm_le32(mz + 0x3C);
    if (at > size || size - at < sizeof pe ||
        pread(fd, pe, sizeof pe, at) != static_cast<ssize_t>(sizeof pe) || std::memcmp(pe, "PE\0\0", 4) != 0)
        return 0;
    const unsigned magic = qm_le16(pe + 24);
    return magic == 0x10B || magic == 0x20B ? static_cast<off_t>(at) + 24 + 64 : 0;
}

// The module at path, ready to copy; with the error of the failing step otherwise. Only a PE module (pe)
// is read before its copy, for its checksum's place.
ModuleState moduleAt(const std::string& path, std::shared_ptr<const OpenModule>& module, int& err, bool pe) {
    struct stat now {};
    if (stat(path.c_str(), &now) != 0) {
        err = errno;
        return ModuleState::Missing;
    }
    {
        std::lock_guard guard(keptModuleMutex);
        if (keptModule.open && keptModule.path == path && sameFile(keptModule.st, now)) {
            module = keptModule.open;
            return ModuleState::Ready;
        }
    }
    if (access(path.c_str(), R_OK) != 0) {
        err = errno;
        return ModuleState::Missing;
    }
    auto opened = std::make_shared<OpenModule>();
    // O_NONBLOCK: a FIFO in the module's place must not hang the make; it is refused below.
    opened->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (opened->fd < 0) {
        err = errno;
        return ModuleState::Unreadable;
    }
    struct stat st {};
    if (fstat(opened->fd, &st) != 0 || !S_ISREG(st.st_mode)) return ModuleState::NotRegular;
    opened->size = static_cast<size_t>(st.st_size);
    if (pe) opened->peChecksumAt = peChecksumOffset(opened->fd, opened->size);
    module = opened;
    std::lock_guard guard(keptModuleMutex);
    keptModule.path = path;
    keptModule.st = st;
    keptModule.open = std::move(opened);
    return ModuleState::Ready;
}

// Writes [module][payload][trailer] to a temporary file beside the output and renames it into place, in
// three steps: begin (the temporary file created), writeBody (the module and the
// payload; it reports nothing, so it may run on another thread while the archive is verified) and finish
// (the trailer and the name, once the archive is known to be sound). A writer not finished removes its
// temporary file.
class ProgramWriter {
public:
    ProgramWriter(Output& out, const std::string& moduleHost, std::shared_ptr<const OpenModule> module)
        : out_(out), moduleHost_(moduleHost), module_(std::move(module)) {}
    ~ProgramWriter() { abandon(); }
    ProgramWriter(const ProgramWriter&) = delete;
    ProgramWriter& operator=(const ProgramWriter&) = delete;

    // 0 or a result code, with its line.
    int begin(Report& report) {
        if (!module_) {
            report.line("cannot read the extractor module " + moduleHost_);
            return QM_ERR_MODULE_MISSING;
        }
        moduleSize_ = module_->size;
        // A file with no name in the output folder, given its name only when complete: nothing to remove
        // when the make fails or the process is killed, and one change of the folder instead of three. A
        // file system without unnamed files gets a named temporary file instead.
        if (unnamedFilesNameable()) {
            fd_ = ::open(out_.folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0777);
            if (fd_ >= 0) return QM_OK;
        }
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            tempLeaf_ = tempName(tempCounter++);
            temp_ = hostJoin(out_.folder, tempLeaf_);
            fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) {
            int err = errno;
            report.line("cannot create a file in the output folder " + out_.folder + ": " +
                        std::strerror(err));
            return codeForWriteError(err);
        }
        guard_ = std::make_unique<TempGuard>(temp_);
        return QM_OK;
    }

    // The module's headers, the plan's bytes, then the rest of the module moved behind them
    // (maker_layout.h). A source in memory is written from the bytes that were verified, and the CRC is
    // taken from them; a mapped one goes through a buffer that the CRC is taken from, so the CRC is that of
    // what was written.
    bool writeBody(const Source& src, const Plan& plan) {
        uint64_t length = plan.tail.size();
        for (auto [off, len] : plan.ranges)
            length += len;
        if (int err = module_->load()) return failed(err, "reading the extractor module for");
        const ModuleLayout& layout = module_->layout;
        std::vector<unsigned char> moved;
        uint64_t room = 0;
        if (layout.split < moduleSize_) {
            moved = module_->bytes;
            room = archiveRoom(layout, length);
            if (!moveCode(layout, moved, room)) {
                moved.clear();
                room = 0;
            }
        }
        if (moved.empty()) {
            payloadOffset_ = moduleSize_;
            if (!writeAll(fd_, module_->bytes.data(), moduleSize_))
                return failed(errno, "writing the extractor module into");
        } else {
            payloadOffset_ = layout.split;
            if (!writeAll(fd_, moved.data(), layout.split))
                return failed(errno, "writing the extractor module into");
        }
        static const unsigned char zero[4] = {};
        if (module_->peChecksumAt && !writeAll(fd_, zero, sizeof zero, module_->peChecksumAt))
            return failed(errno, "writing the extractor module into");
        std::vector<unsigned char> bounce;
        for (auto [off, len] : plan.ranges) {
            const unsigned char* p = src.data() + off;
            if (!src.mapped()) {
                if (!writeAll(fd_, p, len)) return failed(errno, "writing the archive into");
                crc_ = payloadCrc(crc_, p, len);
            } else {
                bounce.resize(std::min<size_t>(len, 1 << 20));
                for (size_t done = 0; done < len;) {
                    size_t n = std::min(bounce.size(), len - done);
                    std::memcpy(bounce.data(), p + done, n);
                    if (!writeAll(fd_, bounce.data(), n)) return failed(errno, "writing the archive into");
                    crc_ = payloadCrc(crc_, bounce.data(), n);
                    done += n;
                }
            }
            payloadLength_ += len;
        }
        if (!plan.tail.empty()) {
            if (!writeAll(fd_, plan.tail.data(), plan.tail.size()))
                return failed(errno, "writing the archive into");
            crc_ = payloadCrc(crc_, plan.tail.data(), plan.tail.size());
            payloadLength_ += plan.tail.size();
        }
        if (!moved.empty()) {
            const std::vector<unsigned char> zeros(static_cast<size_t>(room - payloadLength_));
            if (!writeAll(fd_, zeros.data(), zeros.size()) ||
                !writeAll(fd_, moved.data() + layout.split, moved.size() - layout.split))
                return failed(errno, "writing the extractor module into");
        }
        programEnd_ = payloadOffset_ + room + (moduleSize_ - layout.split);
        if (moved.empty()) programEnd_ = moduleSize_ + payloadLength_;
        return bodyWritten_ = true;
    }
    bool bodyWritten() const { return bodyWritten_; }

    // Whether the payload, read back from the file, is the sound archive of the plan: the format's own
    // verification over the bytes that were written. A mapped source can change without a trace in its
    // file's times (written through another process's shared mapping), so its program is checked here.
    bool payloadVerifies(const Format& format, const Command& cmd, const Plan& plan) {
        const size_t total = payloadOffset_ + payloadLength_;
        void* map = payloadLength_ ? mmap(nullptr, total, PROT_READ, MAP_SHARED, fd_, 0) : MAP_FAILED;
        std::vector<unsigned char> copy;
        const unsigned char* bytes = nullptr;
        if (map != MAP_FAILED) {
            bytes = static_cast<const unsigned char*>(map) + payloadOffset_;
        } else {
            // A file system that cannot map the file: read it back instead.
            copy.resize(payloadLength_);
            size_t got = 0;
            while (got < copy.size()) {
                ssize_t n = pread(fd_, copy.data() + got, copy.size() - got, off_t(payloadOffset_ + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            bytes = copy.data();
        }
        Source written;
        written.view(bytes, payloadLength_);
        Plan again;
        Report ignored;
        const std::pair<size_t, size_t> whole{0, payloadLength_};
        bool sound = format.prepare(written, cmd, again, ignored) == QM_OK && again.leftOut == 0 &&
                     again.entries == plan.entries && again.tail.empty() && again.ranges.size() == 1 &&
                     again.ranges[0] == whole;
        if (map != MAP_FAILED) munmap(map, total);
        return sound;
    }

    // The failure of writeBody as a line and a result code; the temporary file is removed.
    int bodyFailure(Report& report) {
        report.line(failedWhat_ + " " + hostJoin(out_.folder, out_.name) + ": " + std::strerror(failedErr_) +
                    (codeForWriteError(failedErr_) == QM_ERR_DISK_FULL
                         ? " (free some space on the output disk)"
                         : ""));
        abandon();
        return codeForWriteError(failedErr_);
    }

    // The trailer for a body written for a plan of that many entries, written once: a trailer already
    // written is written again only if it differs.
    bool writeTrailer(const qm_sfx_trailer& base, uint32_t entries) {
        qm_sfx_trailer t = base;
        t.payload_offset = payloadOffset_;
        t.payload_length = payloadLength_;
        t.payload_crc32 = crc_;
        t.entry_count = entries;
        unsigned char bytes[QM_SFX_TRAILER_SIZE];
        qm_sfx_trailer_encode(&t, bytes);
        if (trailerWritten_ && std::memcmp(bytes, trailer_, sizeof bytes) == 0) return true;
        trailerWritten_ = false;
        if (!writeAll(fd_, bytes, sizeof bytes, programEnd_))
            return failed(errno, "writing the trailer into");
        std::memcpy(trailer_, bytes, sizeof bytes);
        return trailerWritten_ = true;
    }

    // The trailer and the name, after a body written for the plan.
    int finish(const Plan& plan, const qm_sfx_trailer& base, bool replace, Report& report,
               uint64_t& written) {
        if (!writeTrailer(base, plan.entries)) return bodyFailure(report);
        // The name is looked up once more as the program takes it: another program may have made a file of
        // that name in another letter case meanwhile, which the no-replace naming below would not see.
        if (auto existing = qm::paths::storedName(out_.folder, out_.name)) {
            if (!replace) return namingFailure(EEXIST, hostJoin(out_.folder, *existing), report);
            out_.name = *existing;
        }
        std::string target = hostJoin(out_.folder, out_.name);
        if (temp_.empty()) return nameUnnamed(target, replace, report, written);
        int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            failed(errno, "finishing");
            return bodyFailure(report);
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
        if (r != 0) return namingFailure(errno, target, report);
        temp_.clear();
        guard_.reset();
        written = programEnd_ + QM_SFX_TRAILER_SIZE;
        return QM_OK;
    }

    // Removes the temporary file, if there is one.
    void abandon() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            ::unlink(temp_.c_str());
            temp_.clear();
        }
        guard_.reset();
    }

private:
    int namingFailure(int err, const std::string& target, Report& report) {
        abandon();
        if (err == EEXIST) {
            report.line("the output program " + target + " appeared while it was being made: not replaced");
            return QM_ERR_OUTPUT_EXISTS;
        }
        report.line("cannot give the output program its name " + target + ": " + std::strerror(err));
        return codeForWriteError(err);
    }

    // Gives the unnamed file the target's name: a new name at once; over an existing program (replace)
    // through a temporary name and a rename, so that the old program is replaced whole or not at all.
    int nameUnnamed(const std::string& target, bool replace, Report& report, uint64_t& written) {
        // What close would report (a file system that writes back only then): the descriptor stays open
        // for the naming, a duplicate is closed instead.
        const int probe = ::dup(fd_);
        if (probe < 0 || ::close(probe) != 0) {
            failed(errno, "finishing");
            return bodyFailure(report);
        }
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        int r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == EEXIST && replace) {
            for (int attempt = 0; attempt < 100; ++attempt) {
                tempLeaf_ = tempName(tempCounter++);
                temp_ = hostJoin(out_.folder, tempLeaf_);
                r = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW);
                if (r == 0 || errno != EEXIST) break;
            }
            if (r != 0) {
                temp_.clear();
                return namingFailure(errno, target, report);
            }
            r = ::rename(temp_.c_str(), target.c_str());
            if (r != 0) return namingFailure(errno, target, report);
            temp_.clear();
        } else if (r != 0) {
            return namingFailure(errno, target, report);
        }
        ::close(fd_);
        fd_ = -1;
        written = programEnd_ + QM_SFX_TRAILER_SIZE;
        return QM_OK;
    }

    bool failed(int err, const char* what) {
        failedErr_ = err;
        failedWhat_ = what;
        return false;
    }

    Output& out_;
    const std::string& moduleHost_;
    std::shared_ptr<const OpenModule> module_;
    int fd_ = -1;
    size_t moduleSize_ = 0;
    uint64_t payloadOffset_ = 0; // where the archive starts in the program
    uint64_t programEnd_ = 0;    // where the trailer goes
    std::string temp_, tempLeaf_;
    std::unique_ptr<TempGuard> guard_;
    uint32_t crc_ = 0;
    uint64_t payloadLength_ = 0;
    bool bodyWritten_ = false;
    bool trailerWritten_ = false;
    unsigned char trailer_[QM_SFX_TRAILER_SIZE] = {};
    int failedErr_ = 0;
    std::string failedWhat_;
};

// ---- a helper thread -------------------------------------------------------------------------------------
//
// One thread per process that takes work offered to it. Work is offered, not handed over: the one who
// offered it withdraws the offer when it gets there itself, and does the work then, unless the helper
// already took it. A machine too busy to run the helper soon therefore costs nothing but the offer.
//
// Offers meet the helper through one slot: empty, an offer waiting (its address), or an offer taken (its
// address with the low bit set). Whoever empties a waiting slot owns the work. Both sides wait asleep in
// the kernel (a futex), never by watching memory: a waiting thread costs no processor time, and a batch
// spends one wake-up per offer the helper sleeps through, and one more only when the owner gets to its
// offer while the helper is still working on it.

class Offer;

struct Helper {
    std::atomic<uintptr_t> slot{0};
    std::atomic<uint32_t> posted{0};   // bumped on every offer: the sleeping helper waits on it
    std::atomic<uint32_t> finished{0}; // bumped when taken work is done: a waiting owner waits on it
    std::atomic<bool> asleep{false};
    std::atomic<int> owners{0}; // owners blocked until taken work is done
};

constexpr uintptr_t TAKEN = 1;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word");

// Sleeps while word holds seen (or until woken: the caller looks again either way).
void sleepWhile(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

Helper* helperInstance = nullptr; // left alive at exit: the helper may still wait on it
std::mutex helperStart;

void helperLoop(Helper* h);

// The helper, started on first use; null when no thread can be started. The library is kept loaded from
// then on, so the thread's code never goes away under it.
Helper* helper() {
    std::lock_guard lock(helperStart);
    if (helperInstance) return helperInstance;
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&helperLoop), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        // A child of fork has no helper thread: it starts its own when it needs one.
        pthread_atfork(nullptr, nullptr, [] {
            helperInstance = nullptr;
            new (&helperStart) std::mutex;
        });
    });
    auto* h = new Helper;
    try {
        std::thread(helperLoop, h).detach();
    } catch (const std::system_error&) {
        delete h;
        return nullptr;
    }
    return helperInstance = h;
}

class Offer {
public:
    explicit Offer(std::function<void()> work) : work_(std::move(work)) {}
    ~Offer() { withdraw(); }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

    void post() {
        Helper* h = helper();
        if (!h) return;
        uintptr_t empty = 0;
        // Another offer waits or is being worked on: this work is done by the one offering it.
        if (!h->slot.compare_exchange_strong(empty, reinterpret_cast<uintptr_t>(this))) return;
        h_ = h;
        h->posted.fetch_add(1);
        if (h->asleep.load()) wake(h->posted, 1);
    }

    // True when the work is still to do (never taken, now withdrawn); otherwise waits until the helper has
    // done it. Once withdrawn the offer is over, and later calls return true at once.
    bool withdraw() {
        if (!h_) return true;
        Helper* h = h_;
        h_ = nullptr;
        uintptr_t mine = reinterpret_cast<uintptr_t>(this);
        if (h->slot.compare_exchange_strong(mine, 0)) return true;
        const uintptr_t taken = reinterpret_cast<uintptr_t>(this) | TAKEN;
        // The count of owners is raised before the slot is looked at again: the helper either sees it and
        // wakes this thread, or its emptied slot is seen here.
        h->owners.fetch_add(1);
        for (;;) {
            uint32_t seen = h->finished.load();
            if (h->slot.load() != taken) break;
            sleepWhile(h->finished, seen);
        }
        h->owners.fetch_sub(1);
        return false;
    }

private:
    friend void helperLoop(Helper* h);
    std::function<void()> work_;
    Helper* h_ = nullptr;
};

// Takes the waiting offer, if there is one.
Offer* takeOffer(Helper* h) {
    uintptr_t v = h->slot.load();
    if (!v || (v & TAKEN) || !h->slot.compare_exchange_strong(v, v | TAKEN)) return nullptr;
    return reinterpret_cast<Offer*>(v);
}

void helperLoop(Helper* h) {
    for (;;) {
        // The flag is raised before the slot is looked at: a poster either sees it and wakes the helper,
        // or its offer is seen here.
        h->asleep.store(true);
        Offer* o = nullptr;
        for (;;) {
            uint32_t seen = h->posted.load();
            if ((o = takeOffer(h)) != nullptr) break;
            sleepWhile(h->posted, seen);
        }
        h->asleep.store(false);
        try {
            o->work_();
        } catch (...) {
            // The work reports its own failures; nothing may end this thread.
        }
        // The offer may be gone as soon as the slot is empty: nothing of it is touched after that.
        h->slot.store(0);
        h->finished.fetch_add(1);
        if (h->owners.load()) wake(h->finished, INT_MAX);
    }
}

// The same bytes in the payload.
bool samePayload(const Plan& a, const Plan& b) {
    return a.ranges == b.ranges && a.tail == b.tail;
}

// The name the caller asked for through nameNextProgram, for the next command of the thread that asked. One
// place for every thread (a thread-local object would outlive an unloaded library in threads that touched
// it): a name asked for meanwhile by another thread takes it, and the program is then renamed as before.
struct NextProgramName {
    std::mutex mutex;
    std::thread::id thread;
    std::string name;
};
NextProgramName nextProgramName;

// The name asked for by this thread, forgotten as it is taken; empty when there is none.
std::string takeNextProgramName() {
    std::lock_guard lock(nextProgramName.mutex);
    if (nextProgramName.thread != std::this_thread::get_id()) return {};
    nextProgramName.thread = {};
    return std::move(nextProgramName.name);
}

// Decides the output's name: refuses a name that would be hidden, an output that is a folder or is the source
// itself, and an existing program unless the command replaces it (then out.name is its stored name). With
// no program of that name in any letter case, the name asked for (wanted) replaces out.name when it is the
// same name in other letter case.
int checkOutput(const Command& cmd, const Source& src, const std::string& folderWin,
                const std::string& wanted, Output& out, Report& report) {
    const std::string stem = out.name.substr(0, out.name.size() - 4);
    if (stem.empty() || stem[0] == '.') {
        report.line("not made: the archive " + readableName(cmd.source) +
                    " would give the program the name " + readableName(out.name) +
                    ", which starts with a dot (a hidden file); rename the archive so that its name "
                    "starts with another character");
        return QM_ERR_BAD_OUTPUT_NAME;
    }
    auto existing = qm::paths::storedName(out.folder, out.name);
    if (!existing) {
        if (!wanted.empty() && wanted[0] != '.' && wanted.find_first_of("\\/") == std::string::npos &&
            qm::paths::sameNameIgnoringCase(wanted, out.name))
            out.name = wanted;
        return QM_OK;
    }
    const std::string shown = folderWin + *existing;
    struct stat est {};
    if (lstat(hostJoin(out.folder, *existing).c_str(), &est) != 0) return QM_OK; // gone meanwhile
    if (S_ISDIR(est.st_mode)) {
        report.line("the output " + readableName(shown) + " is a folder: remove or rename it");
        return QM_ERR_OUTPUT_EXISTS;
    }
    struct stat sst {};
    if (fstat(src.fd(), &sst) == 0 && sst.st_dev == est.st_dev && sst.st_ino == est.st_ino) {
        report.line("not made: the output program " + readableName(shown) +
                    " is the archive itself, and making it would destroy the archive; choose another "
                    "output folder");
        return QM_ERR_OUTPUT_IS_SOURCE;
    }
    if (!cmd.replace) {
        report.line("the output program " + readableName(shown) +
                    " exists: remove it, or add -jyo to the "
                    "option text to replace it");
        return QM_ERR_OUTPUT_EXISTS;
    }
    out.name = *existing;
    return QM_OK;
}

int makeProgram(const Format& format, const Command& cmd, const std::string& wanted, Report& report) {
    // Source.
    auto srcHost = qm::paths::resolveExisting(cmd.source);
    if (!srcHost) {
        report.line("cannot find the archive " + readableName(cmd.source) +
                    ": check that the file and its folder exist");
        return QM_ERR_SOURCE_UNREADABLE;
    }
    Source src;
    if (int err = src.open(*srcHost)) {
        report.line("cannot read the archive " + readableName(cmd.source) + ": " +
                    (err == EISDIR   ? std::string("it is a folder")
                     : err == EINVAL ? std::string("it is not a regular file")
                                     : std::string(std::strerror(err))));
        return QM_ERR_SOURCE_UNREADABLE;
    }

    // Output folder and name.
    auto outFolder = qm::paths::resolveExisting(cmd.outFolder);
    struct stat fst {};
    if (!outFolder || stat(outFolder->c_str(), &fst) != 0 || !S_ISDIR(fst.st_mode)) {
        report.line("the output folder " + readableName(cmd.outFolder) +
                    " does not exist: choose an existing folder");
        return QM_ERR_NOT_WRITABLE;
    }
    std::string outWin = outputPathFor(cmd.source, cmd.outFolder);
    Output out;
    out.folder = *outFolder;
    // Names split as the path layer splits them: a Shift-JIS trail byte 0x5C is no separator.
    out.name = paths::parse(outWin).names.back();
    std::string folderWin = cmd.outFolder;
    if (!folderWin.empty() && !paths::parse(folderWin).trailingSeparator) folderWin += '\\';
    if (int code = checkOutput(cmd, src, folderWin, wanted, out, report); code != QM_OK) return code;

    // Module.
    std::string moduleFile = qm_module_file_name(cmd.module);
    std::string moduleHost = hostJoin(libraryFolder(), moduleFile);
    std::shared_ptr<const OpenModule> module;
    int moduleErr = 0;
    switch (moduleAt(moduleHost, module, moduleErr,
                     cmd.module == QM_MODULE_WIN_GUI || cmd.module == QM_MODULE_WIN_CONSOLE)) {
    case ModuleState::Ready:
        break;
    case ModuleState::Missing:
        report.line(std::string("the ") + qm_module_label(cmd.module) + " extractor module " + moduleFile +
                    " is not installed beside the library (" + moduleHost +
                    "): install it, or choose another kind of program (-gw, -gc, -jw, -gl, or none for DOS)");
        return QM_ERR_MODULE_MISSING;
    case ModuleState::Unreadable:
        report.line("cannot read the extractor module " + moduleHost + ": " + std::strerror(moduleErr));
        return QM_ERR_MODULE_MISSING;
    case ModuleState::NotRegular:
        report.line("the extractor module " + moduleHost + " is not a regular file");
        return QM_ERR_MODULE_MISSING;
    }

    qm_sfx_trailer t{};
    t.kind = format.trailerKind;
    t.flags = static_cast<uint8_t>((cmd.keepFolders ? QM_SFX_FLAG_KEEP_FOLDERS : 0) |
                                   (cmd.noAsk ? QM_SFX_FLAG_NO_ASK : 0) |
                                   (cmd.keepUnsupported ? QM_SFX_FLAG_KEPT_UNSUPPORTED : 0));
    t.gm_value = cmd.gm;
    std::snprintf(t.switches, sizeof t.switches, "%s", cmd.switches.c_str());

    // Archive. When the format can tell the plan from the headers, a second thread offers to write the
    // whole program but its name (the file, the module, the payload and the trailer of that plan) while
    // the archive is verified. Whichever comes first takes that work: the second thread if it got to run
    // meanwhile, otherwise this one, after verification, so a busy machine that is slow to start the thread
    // costs nothing. The program gets its name only once the archive proved sound and its plan is the one
    // that was written.
    removeStaleTemps(out.folder, report);
    ProgramWriter early(out, moduleHost, module);
    Plan expected, plan;
    int prepared;
    {
        Report ignored; // the ordinary write below reports whatever made this one fail
        bool speculate = format.expect && format.expect(src, cmd, expected) == QM_OK;
        auto writeEarly = [&] {
            if (module->problem(cmd.module, moduleHost).empty() && early.begin(ignored) == QM_OK &&
                early.writeBody(src, expected))
                early.writeTrailer(t, expected.entries);
        };
        Offer body(writeEarly);
        if (speculate) body.post();
        prepared = format.prepare(src, cmd, plan, report);
        // Written here if the helper has not taken it; waits for the helper if it has.
        if (speculate && body.withdraw() && prepared == QM_OK && samePayload(plan, expected)) writeEarly();
    }
    if (Source::Change c = src.change(); c != Source::Change::None) {
        report.line(sourceChanged(cmd.source, c));
        return QM_ERR_SOURCE_UNREADABLE;
    }
    if (prepared != QM_OK) return prepared;
    if (plan.leftOut && plan.entries == 0) {
        report.line("not made: all " + entryCount(plan.leftOut) +
                    " would be left out (-gu0), so the program "
                    "would hold nothing; use -gu1 to keep them, or a kind of program that extracts them");
        return QM_ERR_ALL_LEFT_OUT;
    }
    if (plan.leftOut > 32767) {
        report.line(entryCount(plan.leftOut) + " would be left out, more than a result can count: "
                                               "use -gu1 or another kind of program");
        return QM_ERR_TOO_MANY_SKIPPED;
    }

    uint64_t written = 0;
    ProgramWriter late(out, moduleHost, module);
    ProgramWriter* w = &early;
    if (!early.bodyWritten() || !samePayload(plan, expected)) {
        early.abandon();
        if (const std::string& problem = module->problem(cmd.module, moduleHost); !problem.empty()) {
            report.line(problem);
            return QM_ERR_MODULE_MISSING;
        }
        w = &late;
        if (int code = late.begin(report); code != QM_OK) return code;
        if (!late.writeBody(src, plan)) return late.bodyFailure(report);
    }
    if (Source::Change c = src.change(); c != Source::Change::None) {
        w->abandon();
        report.line(sourceChanged("for " + hostJoin(out.folder, out.name), c));
        return QM_ERR_SOURCE_UNREADABLE;
    }
    if (src.mapped() && !w->payloadVerifies(format, cmd, plan)) {
        w->abandon();
        report.line(sourceChanged("for " + hostJoin(out.folder, out.name), Source::Change::Written));
        return QM_ERR_SOURCE_UNREADABLE;
    }
    if (int code = w->finish(plan, t, cmd.replace, report, written); code != QM_OK) return code;

    size_t payload = plan.tail.size();
    for (auto [off, len] : plan.ranges)
        payload += len;
    report.line("made " + readableName(folderWin + out.name) + ": " + std::to_string(written) + " bytes, " +
                qm_module_label(cmd.module) + " extractor (" + moduleFile + ") with the " + format.kindLabel +
                " archive of " + entryCount(plan.entries) + " (" + std::to_string(payload) + " bytes)" +
                (plan.leftOut ? ", " + entryCount(plan.leftOut) + " left out" : ""));
    return plan.leftOut ? static_cast<int>(plan.leftOut) : QM_OK;
}

} // namespace

void nameNextProgram(const char* fileName) {
    std::lock_guard lock(nextProgramName.mutex);
    nextProgramName.thread = {};
    try {
        nextProgramName.name = fileName ? fileName : "";
        nextProgramName.thread = std::this_thread::get_id();
    } catch (const std::bad_alloc&) {
        // The program keeps its own name.
    }
}

int runCommand(const Format& format, const char* command, char* output, int outputSize) {
    Report report;
    int code;
    std::string wanted;
    try {
        wanted = takeNextProgramName();
    } catch (const std::bad_alloc&) {
    }
    try {
        if (!command) {
            report.line("no command text was given");
            code = QM_ERR_BAD_COMMAND;
        } else {
            ParsedCommand parsed = parseCommand(format.library, command);
            if (parsed.code != 0) {
                report.line(parsed.message);
                code = parsed.code;
            } else {
                BusyLock lock(format.libraryName);
                code = makeProgram(format, parsed.command, wanted, report);
            }
        }
    } catch (const std::bad_alloc&) {
        report.line("out of memory: close other programs and try again");
        code = QM_ERR_NO_MEMORY;
    } catch (const std::exception& e) {
        // Nothing may cross the C interface; whatever went wrong is reported as a failed write.
        report.line(std::string("the program could not be made: ") + e.what());
        code = QM_ERR_WRITE_FAILED;
    }
    report.copyTo(output, outputSize);
    return code;
}

int runCheck(const Format& format, const char* path, int /*mode*/) {
    if (!path) return 0;
    try {
        auto host = qm::paths::resolveExisting(path);
        if (!host) return 0;
        Source src;
        if (src.open(*host) != 0 || src.size() == 0) return 0;
        return format.check(src.data(), src.size()) == 1 ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace qm::maker
