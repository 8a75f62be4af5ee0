// A file that takes an entry's name while the entry is written, for each module that writes on a host:
// what the recipient says, what appears under the name meanwhile, and what must follow. The entry is
// a.txt, beside a b.txt that is extracted whatever happens.
#pragma once

#include "extract_run.h"

#include <string>
#include <vector>

namespace sfxtest {

struct MadeMeanwhile {
    const char* what;
    std::vector<std::string> args; // the recipient's arguments
    bool folder;                   // a folder appears, not a file
    int code;                      // the module's exit status
    const char* left; // a.txt afterwards: the file that appeared ("mine\n"), or null for the entry's
    const char* said; // in the module's report
};

inline const std::vector<MadeMeanwhile>& madeMeanwhile() {
    static const std::vector<MadeMeanwhile> cases = {
        {"no one to ask", {}, false, QM_EXTRACT_EXIT_SOME_FAILED, "mine\n", "a.txt: exists; kept"},
        {"the recipient's -y", {"-y"}, false, 0, nullptr, ""},
        {"a folder", {"-y"}, true, QM_EXTRACT_EXIT_SOME_FAILED, nullptr, "a.txt: a folder or link"},
    };
    return cases;
}

} // namespace sfxtest
