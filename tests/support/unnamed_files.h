// Files a process is writing that have no name yet: opened with O_TMPFILE in a folder, to be given their
// name when complete. The system shows each as "<folder>/#<inode> (deleted)" among the process's open files.
#pragma once

#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace qm::test {

// How many files without a name process pid holds open in folder (0 when it has ended).
inline int unnamedFilesOf(pid_t pid, const std::filesystem::path& folder) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    const std::string prefix = std::filesystem::weakly_canonical(folder).string() + "/#";
    const std::string suffix = " (deleted)";
    int n = 0;
    DIR* d = opendir(fds.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        char target[4096];
        const ssize_t len = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        const std::string t(target, static_cast<size_t>(len));
        if (t.size() > prefix.size() + suffix.size() && t.compare(0, prefix.size(), prefix) == 0 &&
            t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

} // namespace qm::test
