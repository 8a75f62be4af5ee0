// The names of an LZH archive's entries as the DOS and Win16 modules take them, worked out with the
// modules' own name code (dosname.c), so that the library can leave out (-gu0) or refuse (-gu1) the
// entries those modules would refuse.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qm::maker {

struct DosNameRefusal {
    size_t entry;    // index into the headers given
    std::string why; // why the module refuses it
};

// One entry of the program: where its header is in data.
struct DosEntryHeader {
    size_t offset, length;
};

// The entries (in archive order, every entry the program holds) whose names the DOS and Win16 modules
// refuse, in that order. Both passes of the module run over the whole list, as the module runs them, once for
// each way a DOS reads names (plain, with Shift-JIS, ASCII only), so that a name refused under any of them is
// reported. keepFolders: the program extracts with folders (-x1). Symbolic links are not reported: the
// modules report and pass over each one, as the Linux and Windows modules do. Linear in the entries.
std::vector<DosNameRefusal> dosNameRefusals(const unsigned char* data,
                                            const std::vector<DosEntryHeader>& headers, bool keepFolders);

// The number of table steps the last dosNameRefusals call on this thread took (for the tests).
unsigned long dosNameSteps();

} // namespace qm::maker
