// qm-bench-cab locate N...          locating in hostile cabinets of N folders / N nested candidates: the
//                                   time (best of five) and the work counted, per size
// qm-bench-cab backwards FILE COUNT writes a cabinet of COUNT files of 256 bytes in one MSZIP folder,
//                                   listed from the last file to the first
#include "cab_gen.h"
#include "cab_walk.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace qmtest::cabgen;

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "locate") {
        std::printf("%-28s %10s %12s %10s %12s\n", "hostile layout", "n", "bytes", "ms", "work");
        for (int kind = 0; kind < 2; ++kind) {
            for (int i = 2; i < argc; ++i) {
                unsigned n = static_cast<unsigned>(std::atoi(argv[i]));
                std::string c = kind == 0 ? sharedBlockRun(n) : nestedCandidates(n);
                double best = 1e9;
                uint64_t steps = 0;
                for (int run = 0; run < 5; ++run) {
                    qm_cab_span span;
                    auto t0 = std::chrono::steady_clock::now();
                    qm_cab_locate_counted(reinterpret_cast<const unsigned char*>(c.data()), c.size(), &span,
                                          &steps);
                    double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                            .count();
                    best = std::min(best, ms);
                }
                std::printf("%-28s %10u %12zu %10.3f %12llu\n",
                            kind == 0 ? "folders share one block run" : "candidates nested in blocks", n,
                            c.size(), best, static_cast<unsigned long long>(steps));
            }
        }
        return 0;
    }
    if (argc == 4 && std::string(argv[1]) == "backwards") {
        CabLayout layout;
        layout.filesBackwards = true;
        layout.folders.resize(1);
        std::string text(256, 'a');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>("quillmark cabinet bench "[i % 24]);
        unsigned count = static_cast<unsigned>(std::atoi(argv[3]));
        for (unsigned i = 0; i < count; ++i) {
            std::string data = text;
            std::memcpy(data.data(), &i, sizeof i);
            layout.folders[0].push_back({"f" + std::to_string(i), data});
        }
        std::ofstream(argv[2], std::ios::binary) << makeCab(layout);
        return 0;
    }
    std::fprintf(stderr, "usage: qm-bench-cab locate N... | backwards FILE COUNT\n");
    return 2;
}
