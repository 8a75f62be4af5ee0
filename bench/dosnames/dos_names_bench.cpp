// qm-bench-dosnames N...: for each N, an archive of N entries of each form (8.3 names in 50 folders, long
// names of one form, Shift-JIS folders (checked for all three ways a DOS reads names), two-level long
// names), checked as the library checks it for a DOS program; prints
// the best of five runs in microseconds per entry, and the table steps per entry.
#include "maker_dos_names.h"

#include "lzh_forms.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s N...\n", argv[0]);
        return 2;
    }
    struct Form {
        const char* what;
        std::function<std::string(int)> name;
    } forms[] = {
        {"8.3 names", [](int i) { return "D" + std::to_string(i % 50) + "/F" + std::to_string(i) + ".TXT"; }},
        {"long names, one form", [](int i) { return "Long File Name " + std::to_string(i) + ".text"; }},
        {"Shift-JIS names",
         [](int i) {
             return "\x93\xFA\x96\x7B" + std::to_string(i % 100) + "/" + std::to_string(i) + ".txt";
         }},
        {"long folders and names",
         [](int i) {
             return "Folder " + std::to_string(i % 40) + "/A File Name " + std::to_string(i) + ".text";
         }},
    };
    for (const auto& f : forms) {
        for (int a = 1; a < argc; ++a) {
            int n = std::atoi(argv[a]);
            std::string bytes;
            std::vector<qm::maker::DosEntryHeader> headers;
            for (int i = 0; i < n; ++i) {
                std::string e = lzhforms::levelOneEntry(1, f.name(i), "x", 'M');
                headers.push_back({bytes.size(), e.size() - 1});
                bytes += e;
            }
            double best = 1e30;
            size_t refused = 0;
            for (int round = 0; round < 5; ++round) {
                auto t0 = std::chrono::steady_clock::now();
                refused = qm::maker::dosNameRefusals(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                     headers, true)
                              .size();
                std::chrono::duration<double, std::micro> us = std::chrono::steady_clock::now() - t0;
                best = std::min(best, us.count());
            }
            std::printf("%-24s %7d entries: %8.3f us/entry, %6.1f steps/entry, %zu refused (table full)\n",
                        f.what, n, best / n, double(qm::maker::dosNameSteps()) / n, refused);
        }
    }
    return 0;
}
