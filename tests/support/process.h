// Real processes for tests: started with posix_spawn (nothing runs in a forked copy of the test, so a
// child cannot hang on a lock another thread of the test held at the fork), in a process group of their
// own, with both output pipes drained together so that a chatty child never blocks, and with a time
// bound: a process that outlives it has its whole group killed and the test fails naming the command.
//
//   qm::test::Ran r = qm::test::run({"lhasa", "l", archive}, {.cwd = dir});
//   qm::test::Process p(argv, {.env = {"LANG=C"}}); auto line = p.readLine(); int status = p.finish();
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qm::test {

using namespace std::chrono_literals;

struct RunOptions {
    std::filesystem::path cwd{};         // empty: the test's own
    std::vector<std::string> env{};      // "NAME=value" set or replaced, "NAME" (no '=') removed
    std::string stdinFile = "/dev/null"; // no terminal to read from
    bool mergeOutput = false;            // standard error into `out`, in the order written
    bool newSession = false;             // setsid: no controlling terminal at all
    std::string outFile{}; // standard output appended to this file instead of a pipe ("/dev/null": dropped)
    std::string errFile{}; // the same for standard error (for processes that run beside the test unread)
    int pipeSize = 0;      // standard output's pipe capacity in bytes (0: the system's)
    std::chrono::milliseconds timeout = 180s; // for run(): the whole run
};

struct Ran {
    int code = -1;         // exit status, or 128 + signal; -1 when it did not start or ran out of time
    bool signaled = false; // ended by a signal
    bool timedOut = false; // killed at the time bound (the test has failed)
    std::string out, err;  // everything written, byte for byte (err empty with mergeOutput)
};

// Full path of a program found on PATH, empty when it is not there. Names holding a '/' are taken as
// they are.
inline std::string which(const std::string& program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;
        std::string cand = dir + "/" + program;
        if (access(cand.c_str(), X_OK) == 0 && !std::filesystem::is_directory(cand)) return cand;
    }
    return {};
}

// The command as a shell would take it, for messages.
inline std::string commandLine(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) {
        if (!s.empty()) s += ' ';
        bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                       "0123456789-_./=:,+@%") == std::string::npos;
        if (plain) {
            s += a;
        } else {
            s += '\'';
            for (char c : a)
                s += c == '\'' ? std::string("'\\''") : std::string(1, c);
            s += '\'';
        }
    }
    return s;
}

// A running child. Standard output is read on demand (by line, or to the end); standard error is read
// beside it.
class Process {
public:
    explicit Process(const std::vector<std::string>& argv, const RunOptions& opt = {})
        : command_(commandLine(argv)) {
        start(argv, opt);
    }
    ~Process() {
        if (pid_ > 0 && !reaped_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            reap(true);
        }
        closeFd(out_);
        closeFd(err_);
        closeFd(pidfd_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& startError() const { return startError_; }
    const std::string& command() const { return command_; }
    pid_t pid() const { return pid_; }

    // The next line of standard output (without its newline); nullopt at its end or after the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t nl = out_buf_.find('\n', line_at_);
            if (nl != std::string::npos) {
                std::string line = out_buf_.substr(line_at_, nl - line_at_);
                line_at_ = nl + 1;
                lines_ += line + "\n";
                return line;
            }
            if (out_ < 0) {
                if (line_at_ >= out_buf_.size()) return std::nullopt;
                std::string line = out_buf_.substr(line_at_);
                line_at_ = out_buf_.size();
                lines_ += line + "\n";
                return line;
            }
            auto left = remaining(deadline);
            if (left.count() <= 0) return std::nullopt;
            pump(left, false);
        }
    }

    // Reads both outputs to their end and waits for the process. Returns its wait status (exit 127 when
    // it could not be started, as a shell says); -1 when it did not end in time (its process group is
    // then killed and the test fails).
    int finish(std::chrono::milliseconds timeout = 120s) {
        if (!started()) return status_;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        auto quietSince = std::chrono::steady_clock::time_point{};
        while (!reaped_ || out_ >= 0 || err_ >= 0) {
            if (!reaped_) reap(false);
            if (reaped_ && (out_ >= 0 || err_ >= 0)) {
                // Ended, but something it started still holds a pipe: take what is there, not wait for it.
                auto now = std::chrono::steady_clock::now();
                if (quietSince == std::chrono::steady_clock::time_point{}) quietSince = now;
                if (now - quietSince > 200ms) break;
            }
            auto left = remaining(deadline);
            if (left.count() <= 0) {
                timedOut_ = true;
                ::kill(-pid_, SIGKILL);
                ::kill(pid_, SIGKILL);
                if (!reaped_) reap(true);
                ADD_FAILURE() << command_ << "\ndid not end within " << timeout.count() / 1000.0
                              << " s; its process group was killed. Output so far:\n"
                              << tail(out_buf_) << (err_buf_.empty() ? "" : "\nError output so far:\n")
                              << tail(err_buf_);
                break;
            }
            if (pump(std::min(left, reaped_ ? std::chrono::milliseconds(50) : left), true)) quietSince = {};
        }
        closeFd(out_);
        closeFd(err_);
        while (readLine(0ms)) {
        }
        return timedOut_ ? -1 : status_;
    }

    void kill(int sig) {
        if (started() && !reaped_) ::kill(pid_, sig);
    }
    // True once the process has ended (its status is then kept).
    bool ended() {
        if (!started()) return true;
        if (!reaped_) reap(false);
        return reaped_;
    }
    // Waits for a process that was sent a fatal signal; its wait status.
    int waitKilled() {
        if (started() && !reaped_) reap(true);
        return status_;
    }

    // Standard output as read so far by readLine (each line with its newline), everything after finish().
    const std::string& output() const { return lines_; }
    // Everything read so far from standard output, byte for byte.
    const std::string& rawOutput() const { return out_buf_; }
    // Standard error as read so far (everything after finish()).
    const std::string& errors() const { return err_buf_; }
    bool timedOut() const { return timedOut_; }

private:
    static void closeFd(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    static std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                     std::chrono::steady_clock::now());
    }
    static std::string tail(const std::string& s) {
        return s.size() <= 4000 ? s : "[…]" + s.substr(s.size() - 4000);
    }

    void start(const std::vector<std::string>& argv, const RunOptions& opt) {
        status_ = 127 << 8; // until it has started
        if (argv.empty()) {
            startError_ = "nothing to run";
            return;
        }
        std::string exe = which(argv[0]);
        if (exe.empty()) {
            startError_ = argv[0] + ": not found (or not executable)";
            err_buf_ = startError_ + "\n";
            return;
        }
        // Everything the child gets is built here, in the test process.
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e)
            envStrings.emplace_back(*e);
        for (const auto& change : opt.env) {
            size_t eq = change.find('=');
            std::string name = change.substr(0, eq);
            envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                            [&](const std::string& kv) {
                                                return kv.compare(0, name.size() + 1, name + "=") == 0;
                                            }),
                             envStrings.end());
            if (eq != std::string::npos) envStrings.push_back(change);
        }
        std::vector<char*> envp, args;
        for (auto& kv : envStrings)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
        const bool outToFile = !opt.outFile.empty();
        const bool errToFile = !opt.errFile.empty() || (opt.mergeOutput && outToFile);
        if ((!outToFile && pipe2(outPipe, O_CLOEXEC) != 0) ||
            (!errToFile && !opt.mergeOutput && pipe2(errPipe, O_CLOEXEC) != 0)) {
            startError_ = std::string("pipe: ") + std::strerror(errno);
            for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
                if (fd >= 0) close(fd);
            return;
        }
        if (opt.pipeSize > 0 && outPipe[0] >= 0) fcntl(outPipe[0], F_SETPIPE_SZ, opt.pipeSize);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, opt.stdinFile.c_str(), O_RDONLY, 0);
        constexpr int append = O_WRONLY | O_CREAT | O_APPEND;
        if (outToFile)
            posix_spawn_file_actions_addopen(&fa, 1, opt.outFile.c_str(), append, 0600);
        else
            posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        if (opt.mergeOutput)
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        else if (errToFile)
            posix_spawn_file_actions_addopen(&fa, 2, opt.errFile.c_str(), append, 0600);
        else
            posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
        if (!opt.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opt.cwd.c_str());
        posix_spawnattr_t at;
        posix_spawnattr_init(&at);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&at, &none);
        short flags = POSIX_SPAWN_SETSIGMASK;
        if (opt.newSession)
            flags |= POSIX_SPAWN_SETSID; // also a process group of its own
        else {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&at, 0);
        }
        posix_spawnattr_setflags(&at, flags);
        pid_t pid = -1;
        int rc = posix_spawn(&pid, exe.c_str(), &fa, &at, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&at);
        if (outPipe[1] >= 0) close(outPipe[1]);
        if (errPipe[1] >= 0) close(errPipe[1]);
        if (rc != 0) {
            if (outPipe[0] >= 0) close(outPipe[0]);
            if (errPipe[0] >= 0) close(errPipe[0]);
            startError_ = "cannot start " + command_ +
                          (opt.cwd.empty() ? std::string() : " in " + opt.cwd.string()) + ": " +
                          std::strerror(rc);
            err_buf_ = startError_ + "\n";
            return;
        }
        status_ = 0;
        pid_ = pid;
        out_ = outPipe[0];
        err_ = errPipe[0];
#ifdef SYS_pidfd_open
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
#endif
    }

    // Waits up to `wait` for output (or, when `untilExit`, for the end of the process) and reads what
    // came. True when bytes were read.
    bool pump(std::chrono::milliseconds wait, bool untilExit) {
        pollfd p[3];
        int n = 0, outAt = -1, errAt = -1;
        if (out_ >= 0) p[outAt = n++] = {out_, POLLIN, 0};
        if (err_ >= 0) p[errAt = n++] = {err_, POLLIN, 0};
        bool usePidfd = untilExit && !reaped_ && pidfd_ >= 0;
        if (usePidfd) p[n++] = {pidfd_, POLLIN, 0};
        // Without a pidfd, the end of the process is looked for every 20 ms.
        int ms = static_cast<int>(untilExit && !reaped_ && !usePidfd ? std::min<long long>(wait.count(), 20)
                                                                     : wait.count());
        int got = poll(p, static_cast<nfds_t>(n), ms);
        if (got <= 0) return false;
        bool read_any = false;
        auto drain = [&](int at, int& fd, std::string& into) {
            if (at < 0 || !(p[at].revents & (POLLIN | POLLHUP | POLLERR))) return;
            char chunk[65536];
            ssize_t r = read(fd, chunk, sizeof chunk);
            if (r < 0 && errno == EINTR) return;
            if (r <= 0)
                closeFd(fd);
            else {
                into.append(chunk, static_cast<size_t>(r));
                read_any = true;
            }
        };
        drain(outAt, out_, out_buf_);
        drain(errAt, err_, err_buf_);
        return read_any;
    }

    void reap(bool block) {
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid_, &status, block ? 0 : WNOHANG);
            if (r < 0 && errno == EINTR) continue;
            if (r == pid_) {
                reaped_ = true;
                status_ = status;
            } else if (r < 0) {
                reaped_ = true; // not ours to wait for any more
            }
            return;
        }
    }

    std::string command_, startError_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1, pidfd_ = -1;
    std::string out_buf_, err_buf_, lines_;
    size_t line_at_ = 0;
    bool reaped_ = false, timedOut_ = false;
    int status_ = 0;
};

// Runs a program to its end (see RunOptions for the time bound and the rest).
inline Ran run(const std::vector<std::string>& argv, const RunOptions& opt = {}) {
    Process p(argv, opt);
    Ran r;
    int status = p.finish(opt.timeout);
    r.out = p.rawOutput();
    r.err = p.errors();
    r.timedOut = p.timedOut();
    if (status < 0) return r;
    r.signaled = WIFSIGNALED(status);
    r.code = r.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return r;
}

} // namespace qm::test
