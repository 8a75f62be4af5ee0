// What the fault tests share: real child processes (with their output read line by line), temporary
// folders, mounts made for one test, and archives made by the real archiver.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qm::faults {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// A command found on PATH.
inline std::optional<std::string> tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        fs::path cand = fs::path(all.substr(start, end - start)) / name;
        if (access(cand.c_str(), X_OK) == 0) return cand.string();
        start = end + 1;
    }
    return std::nullopt;
}

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    explicit TempDir(const char* what = "fault") {
        std::string tmpl = std::string("/tmp/qm-") + what + "-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// A mount made for one test and undone at its end. ok() is false (with why()) when the system refused it.
class Mount {
public:
    // A tmpfs of the given size at dir.
    static Mount tmpfs(const fs::path& dir, size_t bytes) {
        Mount m;
        std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0)
            m.dir_ = dir;
        else
            m.why_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
        return m;
    }
    // dir bound onto itself, so that it can be made read-only later.
    static Mount bindSelf(const fs::path& dir) {
        Mount m;
        if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0)
            m.dir_ = dir;
        else
            m.why_ = std::string("bind-mounting failed: ") + std::strerror(errno);
        return m;
    }
    bool makeReadOnly() {
        return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    Mount() = default;
    Mount(Mount&& o) noexcept : dir_(std::move(o.dir_)), why_(std::move(o.why_)) { o.dir_.clear(); }
    Mount& operator=(Mount&&) = delete;
    ~Mount() {
        if (!dir_.empty()) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool ok() const { return !dir_.empty(); }
    const std::string& why() const { return why_; }

private:
    fs::path dir_;
    std::string why_;
};

// A child process whose standard output is read line by line (stderr goes to a file).
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const fs::path& cwd = {}, int pipeSize = 0) {
        // Everything the child needs is built before the fork: between fork and exec only async-signal-safe
        // calls are made, since another thread may have held the allocator's lock at the fork (a child
        // that calls setenv or malloc there can hang for ever).
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            size_t eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty())
                vars.erase(k);
            else
                vars[k] = v;
        }
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : vars)
            envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& kv : envStrings)
            envp.push_back(kv.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);

        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        if (pipeSize > 0) fcntl(fds[0], F_SETPIPE_SZ, pipeSize);
        char tmpl[] = "/tmp/qm-stderr-XXXXXX";
        int err = mkostemp(tmpl, O_CLOEXEC);
        errPath_ = tmpl;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(err, 2);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
            execve(args[0], args.data(), envp.data());
            static const char msg[] = "cannot start the program\n";
            [[maybe_unused]] ssize_t w = write(2, msg, sizeof msg - 1);
            _exit(127);
        }
        close(fds[1]);
        close(err);
        out_ = fds[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (!errPath_.empty()) unlink(errPath_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // The next line of output (without its newline); nullopt at the end of output or after the timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 60s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                all_ += line + "\n";
                return line;
            }
            if (eof_) {
                if (buf_.empty()) return std::nullopt;
                std::string line = std::move(buf_);
                buf_.clear();
                all_ += line + "\n";
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                eof_ = true;
            else
                buf_.append(chunk, static_cast<size_t>(n));
        }
    }

    // Reads the rest of the output and waits for the end. -1 and a failure when it does not end in time.
    int finish(std::chrono::milliseconds timeout = 120s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (eof_ || left.count() <= 0) break;
            readLine(left);
        }
        while (readLine(0ms)) {
        }
        if (!eof_) {
            ADD_FAILURE() << "the process did not end in time; output so far:\n" << all_;
            ::kill(pid_, SIGKILL);
        }
        int status = status_;
        if (!reaped_) waitpid(pid_, &status, 0);
        reaped_ = true;
        status_ = status;
        return eof_ ? status : -1;
    }

    void kill(int sig) { ::kill(pid_, sig); }
    // True once the process has ended (its status is then kept for waitKilled / finish).
    bool ended() {
        if (reaped_) return true;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        reaped_ = true;
        status_ = status;
        return true;
    }
    int waitKilled() {
        if (reaped_) return status_;
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        status_ = status;
        return status;
    }

    const std::string& output() const { return all_; }
    std::string errors() const { return slurp(errPath_); }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buf_, all_;
    bool eof_ = false, reaped_ = false;
    int status_ = 0;
    fs::path errPath_;
};

// Runs a program to its end: exit status (or 128 + signal), standard output.
struct Ran {
    int code = -1;
    bool signaled = false;
    std::string out, err;
};
inline Ran run(const std::vector<std::string>& argv, const fs::path& cwd = {},
               std::chrono::milliseconds timeout = 60s, const std::map<std::string, std::string>& env = {}) {
    Child c(argv, env, cwd);
    int status = c.finish(timeout);
    Ran r;
    r.out = c.output();
    r.err = c.errors();
    if (status < 0) return r;
    r.signaled = WIFSIGNALED(status);
    r.code = r.signaled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return r;
}

inline size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

// Names in a folder, sorted.
inline std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace qm::faults
