// A child process held inside its read of a file, so that a test can act at that moment: a fanotify
// permission event on the file stops each read until the test lets it through. Needs CAP_SYS_ADMIN.
//
//   qm::test::HeldChild c = qm::test::holdReads(module, [&] { return std::to_string(make()); },
//                                               [&](pid_t) { rewriteTheSource(); return true; });
//   if (!c.unavailable.empty()) QM_SKIP(c.unavailable);
//   ASSERT_TRUE(c.held) << c.report;
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::test {

// A fanotify group that holds every read of `file` until it is answered (see holdWhile); -1 when this
// system cannot (*unavailable says why: the test skips with it).
inline int watchReads(const std::string& file, std::string* unavailable) {
    int fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
    if (fan < 0) {
        *unavailable = std::string("fanotify permission events need CAP_SYS_ADMIN: fanotify_init: ") +
                       std::strerror(errno);
        return -1;
    }
    if (fanotify_mark(fan, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0) {
        ADD_FAILURE() << "cannot watch " << file << ": " << std::strerror(errno);
        close(fan);
        *unavailable = "cannot watch " + file;
        return -1;
    }
    return fan;
}

// Lets through every read of the file the fanotify group `fan` watches; while a read by `reader` (0: by
// any process) is held, runs `action`, until it returns true (the hold is then done and the read let
// through). False when `ended()` said the reader ended first (looked at while no read comes), or when
// nothing was held within `bound` (the test then fails).
inline bool holdWhile(int fan, pid_t reader, const std::function<bool()>& action,
                      const std::function<bool()>& ended,
                      std::chrono::milliseconds bound = std::chrono::minutes(3)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool held = false;
    for (;;) {
        pollfd p{fan, POLLIN, 0};
        if (poll(&p, 1, 200) == 0) {
            if (held) return true;
            if (ended()) return false;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no read was held within " << bound.count() / 1000 << " s";
                return false;
            }
            continue;
        }
        alignas(fanotify_event_metadata) char buf[4096];
        ssize_t n = read(fan, buf, sizeof buf);
        if (n <= 0) return held;
        for (auto* ev = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(ev, n);
             ev = FAN_EVENT_NEXT(ev, n)) {
            if (!held && (reader == 0 || ev->pid == reader)) held = action();
            fanotify_response answer{ev->fd, FAN_ALLOW};
            if (write(fan, &answer, sizeof answer) != ssize_t(sizeof answer)) return false;
            if (ev->fd >= 0) close(ev->fd);
        }
        if (held) return true;
    }
}

// holdWhile for a forked child: false when the child ended first (it has then been waited for: *reaped is
// set, *status holds its wait status).
inline bool whileReadIsHeld(int fan, pid_t child, const std::function<bool()>& action, bool* reaped,
                            int* status = nullptr) {
    *reaped = false;
    return holdWhile(fan, child, action, [&] {
        int st = 0;
        if (waitpid(child, &st, WNOHANG) != child) return false;
        *reaped = true;
        if (status) *status = st;
        return true;
    });
}

struct HeldChild {
    std::string unavailable; // why the reads cannot be held here (no fanotify permission events): skip
    bool held = false;       // a read by the child was held and the action said it was done
    int status = 0;          // the child's wait status
    std::string report;      // what the child's job returned, passed back through a pipe
};

// Forks a child that runs `job` and passes back what it returns (then exits 0), and holds the child's
// reads of `file` (see whileReadIsHeld) while `whileHeld(child)` runs. Waits for the child.
inline HeldChild holdReads(const std::string& file, const std::function<std::string()>& job,
                           const std::function<bool(pid_t)>& whileHeld) {
    HeldChild r;
    int fan = watchReads(file, &r.unavailable);
    if (fan < 0) return r;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(fan);
        return r;
    }
    pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(fan);
        close(report[0]);
        close(report[1]);
        return r;
    }
    if (child == 0) {
        close(fan); // the group is the parent's alone: it answers the reads and closes it
        close(report[0]);
        const std::string said = job();
        (void)!write(report[1], said.data(), said.size());
        _exit(0);
    }
    close(report[1]);
    bool reaped = false;
    r.held = whileReadIsHeld(
        fan, child, [&] { return whileHeld(child); }, &reaped, &r.status);
    close(fan);
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;)
        r.report.append(buf, static_cast<size_t>(n));
    close(report[0]);
    if (!reaped && waitpid(child, &r.status, 0) != child)
        ADD_FAILURE() << "waitpid: " << std::strerror(errno);
    return r;
}

} // namespace qm::test
