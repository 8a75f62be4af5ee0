// The command texts the archiver libraries accept.
//
//   Unlha: s [switches] "C:\IN\foo.lzh" "C:\OUT\"      Cab: -f [switches] "C:\IN\foo.cab" "C:\OUT\"
//
// Tokens are separated by one or more blanks. A token that starts with a double quote runs to the next
// double quote (there are no escapes). Switches start with '-' and are matched without regard to letter
// case; anything unknown is an error. The first two non-switch tokens after the command are the source and
// the output folder.
#pragma once

#include "module_caps.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::maker {

enum class Library { Lzh, Cab };

struct Command {
    qm_module_kind module = QM_MODULE_DOS;
    bool keepUnsupported = true; // -gu1; -gu0 leaves out what the module cannot extract
    bool keepFolders = true;     // -x1; -x0 extracts flat
    bool noAsk = false;          // -y1: overwrite without asking
    bool replace = false;        // -jyo (and CAB's -f): replace an existing output program
    std::uint16_t gm = 0;        // -gm<n>
    std::string switches;        // the switches the extractor may want, for the trailer (at most 23 chars)
    std::string source;          // Windows path of the archive
    std::string outFolder;       // Windows path of the output folder
};

struct ParsedCommand {
    int code = 0;        // 0, QM_ERR_BAD_COMMAND or QM_ERR_UNKNOWN_SWITCH
    std::string message; // what was wrong, when code != 0
    Command command;
};

ParsedCommand parseCommand(Library library, std::string_view text);

// The output program's Windows path: folder + the source's name without its last extension + ".EXE".
std::string outputPathFor(const std::string& source, const std::string& outFolder);

} // namespace qm::maker
