// quillmark-batch --unwrap: the archive a made program holds, written back as a plain .lzh or .cab file.
#pragma once

#include <QString>
#include <string>

namespace qm::cli {

struct Unwrapped {
    enum class Outcome { Written, NotOurs, PayloadDamaged, TableDamaged, Exists, Unreadable, WriteFailed };
    Outcome outcome = Outcome::NotOurs;
    std::string archive; // the file written, or the one that exists
    QString detail;      // the system's reason for Unreadable and WriteFailed
};

// Finds the trailer of the program at hostPath as its extractor does (before the certificate table of a
// signed Windows program), checks the archive's range and CRC-32, and writes the archive into outFolder
// as the program's name with .lzh or .cab (upper case when the program's extension is). An existing file of
// that name is never replaced; a failed write leaves nothing behind.
Unwrapped unwrapProgram(const std::string& hostPath, const std::string& outFolder);

} // namespace qm::cli
