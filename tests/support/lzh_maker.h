// The archiver that makes the tests' LZH archives: jlha-utils' program, called by its own name `jlha`.
// Plain `lha` is an alternative that jlha-utils and lhasa both provide at the same priority, so on a fresh
// machine it may well be lhasa's, which only lists and extracts. Before a test relies on jlha it is asked to
// make a small archive; a command of that name that does not is reported with what it printed.
//
//   QM_REQUIRE_JLHA();                                  skips (or fails under QUILLMARK_REQUIRE_ALL) with why
//   qm::test::run({qm::test::jlha(), "c2o5q", archive, "a.txt"}, {.cwd = dir});
#pragma once

#include "prerequisite.h"
#include "process.h"
#include "temp_dir.h"

#include <fstream>
#include <string>

namespace qm::test {

// Empty when the program at `path` makes an LZH archive of one small file; else the reason, with the
// command and what it printed.
inline std::string lzhMakerProblem(const std::string& path, const std::string& shownName = "jlha") {
    if (path.empty()) return shownName + " (jlha-utils) is not installed (scripts/setup installs it)";
    TempDir dir("lzh-maker");
    {
        std::ofstream text(dir / "probe.txt", std::ios::binary);
        for (int i = 0; i < 40; ++i)
            text << "a line of text to compress " << i << "\n";
    }
    const std::vector<std::string> argv = {path, "c2o5q", "probe.lzh", "probe.txt"};
    Ran r = run(argv, {.cwd = dir.path(), .mergeOutput = true, .timeout = std::chrono::seconds(120)});
    std::string head;
    if (std::ifstream made{dir / "probe.lzh", std::ios::binary}) {
        head.resize(7);
        made.read(head.data(), 7);
        head.resize(static_cast<size_t>(made.gcount()));
    }
    // A level-2 header: size (2 bytes), then the method "-lh5-".
    if (r.code == 0 && head.size() == 7 && head.compare(2, 5, "-lh5-") == 0) return {};
    std::string out = r.out.size() <= 600 ? r.out : r.out.substr(0, 600) + "[…]";
    return path + " does not make LZH archives (it is not jlha-utils' archiver?): `" + commandLine(argv) +
           "` exited " + std::to_string(r.code) +
           (head.size() == 7 ? ", and its file is no -lh5- archive" : ", leaving no archive") +
           (out.empty() ? std::string(", printing nothing") : ", printing:\n" + out);
}

// jlha's full path once it has been seen to make an archive (asked once per test program), else empty.
inline const std::string& jlhaProblem() {
    static const std::string problem = lzhMakerProblem(which("jlha"));
    return problem;
}
inline std::string jlha() {
    return jlhaProblem().empty() ? which("jlha") : std::string();
}

} // namespace qm::test

#define QM_REQUIRE_JLHA()                                                                                    \
    do {                                                                                                     \
        if (!::qm::test::jlhaProblem().empty()) QM_SKIP(::qm::test::jlhaProblem());                          \
    } while (0)
