// quillmark-batch --unwrap: the archive a made program holds, written back as a plain .lzh or .cab file.
#pragma once

#include <QString>
#include <string>
#include <vector>

namespace qm::cli {

struct Unwrapped {
    enum class Outcome {
        Written,
        NotOurs,
        PayloadDamaged,
        SetDamaged, // a cabinet set whose parts do not follow one another by their headers
        PartName,   // a cabinet set part whose stored name is no plain file name (detail: the name)
        TableDamaged,
        Exists,
        Unreadable,
        WriteFailed
    };
    Outcome outcome = Outcome::NotOurs;
    std::string archive;               // the file written (a set's first part), or the one that exists
    std::vector<std::string> archives; // every file written: one, or each part of a cabinet set
    QString detail;                    // the system's reason for Unreadable and WriteFailed
};

// Finds the trailer of the program at hostPath as its extractor does (before the certificate table of a
// signed Windows program), checks the archive's range and CRC-32, and writes the archive into outFolder
// as the program's name with .lzh or .cab (upper case when the program's extension is). A program made from
// a cabinet set gives back each part as a file of its own, under the name the set's headers store for it
// (only a plain file name). An existing file of any of those names is never replaced; a failed write
// leaves nothing behind.
Unwrapped unwrapProgram(const std::string& hostPath, const std::string& outFolder);

} // namespace qm::cli
