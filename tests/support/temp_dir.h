// A fresh folder for one test, removed with everything in it at the end: mounts made inside it are
// detached first, and read-only files and folders the test left do not stop the clean-up.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace qm::test {

class TempDir {
public:
    // Where the folder is made: the system's temporary folder ($TMPDIR, else /tmp), or a RAM file system
    // where there is one (for tests that write megabytes, so that tests measuring the free space of the
    // disk behind /tmp are not disturbed).
    enum class On { Temp, Memory };

    explicit TempDir(const std::string& what = "test", On on = On::Temp) {
        std::string tmpl = (base(on) / ("qm-" + what + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a temporary folder from " + tmpl + ": " +
                                     std::strerror(errno));
        path_ = tmpl;
    }
    ~TempDir() {
        detachMounts();
        removeTree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string string() const { return path_.string(); }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    static std::filesystem::path base(On on) {
        if (on == On::Memory && access("/dev/shm", W_OK) == 0 && std::filesystem::is_directory("/dev/shm"))
            return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    // Every mount point at or below the folder, deepest first, detached.
    void detachMounts() const {
        std::ifstream info("/proc/self/mountinfo");
        std::vector<std::string> points;
        const std::string root = path_.string();
        for (std::string line; std::getline(info, line);) {
            // Fields: id, parent, major:minor, root, mount point, ...
            size_t at = 0;
            for (int field = 0; field < 4 && at != std::string::npos; ++field)
                at = line.find(' ', at + 1);
            if (at == std::string::npos) continue;
            size_t end = line.find(' ', at + 1);
            std::string point = unescape(line.substr(at + 1, end - at - 1));
            if (point == root || point.rfind(root + "/", 0) == 0) points.push_back(point);
        }
        std::sort(points.begin(), points.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& p : points)
            umount2(p.c_str(), MNT_DETACH);
    }

    // mountinfo writes blanks, tabs, newlines and backslashes in octal (\040).
    static std::string unescape(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            auto octal = [&](size_t k) { return s[k] >= '0' && s[k] <= '7'; };
            if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
                i += 3;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    static void removeTree(const std::filesystem::path& p) {
        namespace fs = std::filesystem;
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec) return;
        if (st.type() == fs::file_type::directory) {
            fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
            for (auto it = fs::directory_iterator(p, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
                removeTree(it->path());
        }
        fs::remove(p, ec);
    }

    std::filesystem::path path_;
};

} // namespace qm::test
