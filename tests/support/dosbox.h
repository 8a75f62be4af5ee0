// DOSBox in tests.
#pragma once

#include <string>

namespace qm::test {

// EL.BAT: `call EL.BAT FILE` writes the ERRORLEVEL the last program left (0..9) into FILE, as DOSBox has no
// other way to hand an exit status back.
inline std::string errorLevelBatch() {
    std::string el = "@echo off\r\n";
    for (int i = 9; i > 0; i--)
        el += "if errorlevel " + std::to_string(i) + " goto e" + std::to_string(i) + "\r\n";
    el += "echo 0 >%1\r\ngoto end\r\n";
    for (int i = 1; i <= 9; i++)
        el += ":e" + std::to_string(i) + "\r\necho " + std::to_string(i) + " >%1\r\ngoto end\r\n";
    el += ":end\r\n";
    return el;
}

} // namespace qm::test
