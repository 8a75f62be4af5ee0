// What the fault tests share: real child processes (with their output read line by line), temporary
// folders, mounts made for one test, and archives made by the real archiver.
#pragma once

#include "files.h"
#include "process.h"
#include "temp_dir.h"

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

using qm::test::Ran;
using qm::test::readFile;
using qm::test::writeFile;

inline std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// A command found on PATH.
inline std::optional<std::string> tool(const std::string& name) {
    std::string found = qm::test::which(name);
    if (found.empty()) return std::nullopt;
    return found;
}

// A temporary folder removed with everything in it (mounts inside detached first) at the end of the test.
using qm::test::TempDir;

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

// Environment changes for a child: NAME -> value, an empty value removes NAME.
inline std::vector<std::string> envChanges(const std::map<std::string, std::string>& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env)
        out.push_back(v.empty() ? k : k + "=" + v);
    return out;
}

// A child process whose standard output is read line by line (standard error is kept apart). pipeSize
// sets the capacity of the output pipe, for tests that hold the child back by not reading.
class Child : public qm::test::Process {
public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          const fs::path& cwd = {}, int pipeSize = 0)
        : Process(argv, {.cwd = cwd, .env = envChanges(env), .pipeSize = pipeSize}) {}
};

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
