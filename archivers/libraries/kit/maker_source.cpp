#include "maker_source.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::maker {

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

} // namespace qm::maker
