// Replays inputs through a fuzz harness without libFuzzer: every file named on the command line, and every
// file under every folder named there (in name order). Used by the regression tests of every build, so
// each kept crash input and seed runs through the harness's checks with the ordinary compiler.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static bool replay(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

int main(int argc, char** argv) {
    size_t count = 0;
    bool ok = true;
    bool corpus = false; // the arguments after --corpus are folders of the shared corpus
    const char* requireAll = std::getenv("QUILLMARK_REQUIRE_ALL");
    const bool mustHaveCorpus = requireAll && *requireAll && std::strcmp(requireAll, "0") != 0;
    for (int i = 1; i < argc; ++i) {
        fs::path arg = argv[i];
        std::error_code ec;
        if (arg == "--corpus") {
            corpus = true;
        } else if (corpus && !fs::is_directory(arg, ec)) {
            std::fprintf(stderr,
                         "replay: the shared corpus is missing at %s: its archives are not replayed%s\n",
                         arg.c_str(), mustHaveCorpus ? " (QUILLMARK_REQUIRE_ALL is set: failing)" : "");
            ok = ok && !mustHaveCorpus;
        } else if (fs::is_directory(arg, ec)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file() && e.path().filename() != "README.md" &&
                    e.path().filename() != "README")
                    files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files)
                ok = replay(f) && ok, ++count;
        } else if (fs::is_regular_file(arg, ec)) {
            ok = replay(arg) && ok;
            ++count;
        } else {
            std::fprintf(stderr, "replay: %s does not exist\n", arg.c_str());
            ok = false;
        }
    }
    std::printf("replay: %zu inputs, no invariant broken\n", count);
    return ok ? 0 : 1;
}
