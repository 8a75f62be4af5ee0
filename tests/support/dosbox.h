// DOSBox in tests: DOS programs run headless, many in one start (a batch file runs them one after
// another), as each start costs seconds.
#pragma once

#include "process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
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

// Runs C:\RUN.BAT in one DOSBox start, headless and silent, with the host folder `c` as drive C:, then ends
// DOSBox. `mounts`: further autoexec lines run before (such as an imgmount of a floppy image). The
// configuration is written to `conf`; `home` is DOSBox's $HOME (where it would keep its own settings).
inline Ran runDosBox(const std::filesystem::path& c, const std::filesystem::path& conf,
                     const std::filesystem::path& home, const std::string& mounts = "",
                     std::chrono::milliseconds timeout = 180s) {
    std::ofstream(conf, std::ios::binary | std::ios::trunc)
        << "[sdl]\noutput=surface\n[dosbox]\nmemsize=16\n[cpu]\ncore=dynamic\ncycles=max\n"
           "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\n[sblaster]\nsbtype=none\n"
           "[gus]\ngus=false\n[midi]\nmpu401=none\n[autoexec]\n"
           "mount c \""
        << c.string() << "\"\n"
        << mounts << "c:\ncall RUN.BAT\nexit\n";
    return run({"dosbox", "-conf", conf.string(), "-noconsole", "-exit"},
               {.cwd = home,
                .env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + home.string()},
                .mergeOutput = true,
                .timeout = timeout});
}

} // namespace qm::test
