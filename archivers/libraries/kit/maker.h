// What both archiver libraries share: running a command (parse, busy lock, paths, locate and verify through
// the library's format, write the self-extracting program), the archive check, and the report that goes into
// the caller's output buffer.
#pragma once

#include "maker_command.h"
#include "maker_source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::maker {

// Lines of text for the caller's output buffer.
class Report {
public:
    void line(std::string text);
    const std::string& text() const { return text_; }
    // Copies as much as fits into out[0, size), always zero-terminated; nothing when size <= 0.
    void copyTo(char* out, int size) const;

private:
    std::string text_;
};

// An entry name from an archive as readable text for a report: valid UTF-8 stays, other bytes are read as
// Shift-JIS (CP932), and whatever still does not convert, and every control character, is written as \xNN.
std::string readableName(std::string_view bytes);

// The name rules (QM_RULES_POSIX, QM_RULES_WINDOWS) of the Linux and 32-bit Windows modules, or -1 for the
// DOS and Win16 modules (their 8.3 names are their own: maker_dos_names.h).
int nameRulesFor(qm_module_kind module);

// The reason text for the name rules' reason code, as the modules write it, in English.
std::string nameReasonText(int reason);

// "1 entry", "2 entries": a count of archive entries for a report.
std::string entryCount(std::uint64_t n);

// The report's line for what the module writes under escaped names: "renamed <counted>: the <kind>
// extractor writes their names with %XX ...: <names>", with ", ..." after the names when more were left
// unnamed.
std::string renamedLine(qm_module_kind module, const std::string& counted,
                        const std::vector<std::string>& names, bool more);

// Which bytes of the source make the payload.
struct Plan {
    std::vector<std::pair<std::size_t, std::size_t>> ranges; // (offset, length), in order
    std::string tail;                                        // written after the ranges
    std::uint32_t entries = 0;                               // entries in the payload
    std::uint32_t leftOut = 0;                               // entries left out (-gu0)
};

// One archive format, as a library plugs it in.
struct Format {
    const char* libraryName; // lock file name part: "unlha32", "cab32"
    const char* kindLabel;   // "LZH", "CAB"
    Library library;
    std::uint8_t trailerKind; // QM_SFX_KIND_*
    // Finds the archive in the source, verifies it and fills the plan; 0 or a result code, with lines.
    int (*prepare)(const Source& source, const Command& command, Plan& plan, Report& report);
    // The plan prepare gives for a sound archive, from its headers alone (nothing decoded): 0 when it can
    // tell, so that the program can be written while prepare verifies. May be null.
    int (*expect)(const Source& source, const Command& command, Plan& plan);
    // 1 when the bytes are, or hold, an archive of this format.
    int (*check)(const unsigned char* data, std::size_t size);
};

// The body of Unlha / Cab.
int runCommand(const Format& format, const char* command, char* output, int outputSize);
// The body of UnlhaNameNextProgram / CabNameNextProgram: the file name (system code page, no folder) the
// next command of the calling thread gives its program in place of its own, when the two differ in letter
// case alone and no program of that name in any letter case exists. The caller that would rename the
// program to that name afterwards saves the rename. That thread's next command call uses or forgets it;
// null forgets it.
void nameNextProgram(const char* fileName);
// The body of UnlhaCheckArchive / CabCheckArchive.
int runCheck(const Format& format, const char* path, int mode);

// The host folder holding the loaded library file, where the extractor modules are.
std::string libraryFolder();

} // namespace qm::maker
