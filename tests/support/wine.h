// Wine in tests: one wineserver kept for a whole test binary.
#pragma once

#include "process.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qm::test {

// A wineserver that stops when its last client ends races the next wine start ("recvmsg: Connection reset
// by peer"): one is kept running until `wineserver -k`. -p does nothing to a server already running (the one
// wineboot left, say), so that one goes first.
inline void keepWineServer(const std::vector<std::string>& env, const std::filesystem::path& cwd) {
    run({"wineserver", "-k"}, {.cwd = cwd, .env = env});
    run({"wineserver", "-p"}, {.cwd = cwd, .env = env});
}

} // namespace qm::test
