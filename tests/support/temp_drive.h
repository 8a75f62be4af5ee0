// A temporary folder mapped as a drive letter for the length of a test.
#pragma once

#include "paths.h"

#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qm::test {

// Makes a fresh folder under /tmp and publishes it as a drive through the QUILLMARK_DRIVES
// environment variable, which the destructor unsets after deleting the folder. The variable
// belongs to the whole process, so a second instance replaces the first one's mapping.
class TempDrive {
public:
    explicit TempDrive(char letter = 'T', std::string extraMap = {}) : letter_(letter) {
        char tmpl[] = "/tmp/qm-drive-XXXXXX";
        root_ = mkdtemp(tmpl);
        std::string map = std::string(1, letter) + "=" + root_.string();
        // Entries are joined by semicolons: letter T with extraMap "U=/x" gives "T=<root>;U=/x".
        if (!extraMap.empty()) map += ";" + extraMap;
        setenv("QUILLMARK_DRIVES", map.c_str(), 1);
    }
    ~TempDrive() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
        unsetenv("QUILLMARK_DRIVES");
    }
    TempDrive(const TempDrive&) = delete;
    TempDrive& operator=(const TempDrive&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // rel must not start with a slash: path's operator/ would then drop root_.
    std::filesystem::path host(const std::string& rel) const { return root_ / rel; }
    // "T:\" + rel with backslashes.
    QString win(const std::string& rel = {}) const {
        std::string s = std::string(1, letter_) + ":\\" + rel;
        for (auto& c : s)
            if (c == '/') c = '\\';
        return QString::fromStdString(s);
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(root_ / rel); }
    void write(const std::string& rel, const std::string& bytes = "x") const {
        std::filesystem::create_directories((root_ / rel).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are readable on
        // return.
        std::ofstream(root_ / rel, std::ios::binary) << bytes;
    }

private:
    char letter_;
    std::filesystem::path root_;
};

} // namespace qm::test
