#include "maker_helper.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <dlfcn.h>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace qm::maker {

// One thread per process that takes work offered to it. Work is offered, not handed over: the one who
// offered it withdraws the offer when it gets there itself, and does the work then, unless the helper
// already took it. A machine too busy to run the helper soon therefore costs nothing but the offer.
//
// Offers meet the helper through one slot: empty, an offer waiting (its address), or an offer taken (its
// address with the low bit set). Whoever empties a waiting slot owns the work. Both sides wait asleep in
// the kernel (a futex), never by watching memory: a waiting thread costs no processor time, and a batch
// spends one wake-up per offer the helper sleeps through, and one more only when the owner gets to its
// offer while the helper is still working on it.

struct Helper {
    std::atomic<uintptr_t> slot{0};
    std::atomic<uint32_t> posted{0};   // bumped on every offer: the sleeping helper waits on it
    std::atomic<uint32_t> finished{0}; // bumped when taken work is done: a waiting owner waits on it
    std::atomic<bool> asleep{false};
    std::atomic<int> owners{0}; // owners blocked until taken work is done
};

namespace {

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
    // The thread starts with every signal blocked: the program's signals go to its own threads, never to a
    // thread of the library's.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread(helperLoop, h).detach();
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        delete h;
        return nullptr;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return helperInstance = h;
}

} // namespace

void Offer::post() {
    Helper* h = helper();
    if (!h) return;
    uintptr_t empty = 0;
    // Another offer waits or is being worked on: this work is done by the one offering it.
    if (!h->slot.compare_exchange_strong(empty, reinterpret_cast<uintptr_t>(this))) return;
    h_ = h;
    h->posted.fetch_add(1);
    if (h->asleep.load()) wake(h->posted, 1);
}

bool Offer::withdraw() {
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

namespace {

// Takes the waiting offer, if there is one.
Offer* takeOffer(Helper* h) {
    uintptr_t v = h->slot.load();
    if (!v || (v & TAKEN) || !h->slot.compare_exchange_strong(v, v | TAKEN)) return nullptr;
    return reinterpret_cast<Offer*>(v);
}

} // namespace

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

} // namespace qm::maker
