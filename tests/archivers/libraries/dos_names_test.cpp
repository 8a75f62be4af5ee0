// The DOS and Win16 modules' name rules as the library applies them to a whole archive before it makes a
// program: the modules' own two passes, over every entry, in linear time.
#include "maker_dos_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../lzh_forms.h"

namespace {

using qm::maker::DosEntryHeader;
using qm::maker::dosNameRefusals;

struct Archive {
    std::string bytes;
    std::vector<DosEntryHeader> headers;
    void add(const std::string& name) {
        std::string e = lzhforms::levelOneEntry(1, name, "x", 'M');
        // The header is everything but the one byte of data.
        headers.push_back({bytes.size(), e.size() - 1});
        bytes += e;
    }
};

// Names that fit 8.3 each take one record of the table, long ones two (the short name and the original):
// the module keeps 5,460 records, so the 2,731st long name has no short name left and is refused.
TEST(DosNames, NamesPastTheModulesTableAreRefused) {
    Archive a;
    for (int i = 0; i < 3000; ++i)
        a.add("A long file name " + std::to_string(i) + ".text");
    auto refused = dosNameRefusals(reinterpret_cast<const unsigned char*>(a.bytes.data()), a.headers, true);
    ASSERT_EQ(refused.size(), 3000u - 2730u);
    for (size_t k = 0; k < refused.size(); ++k) {
        EXPECT_EQ(refused[k].entry, 2730 + k);
        EXPECT_EQ(refused[k].why, "more names than the extractor's table of short names holds");
    }
    // Names that fit take one record each: 5,000 fit the table.
    Archive fit;
    for (int i = 0; i < 5000; ++i)
        fit.add("F" + std::to_string(10000 + i) + ".TXT");
    EXPECT_TRUE(
        dosNameRefusals(reinterpret_cast<const unsigned char*>(fit.bytes.data()), fit.headers, true).empty());
}

// The table is searched through an index: four times the names cost about four times the steps (one by
// one, as the 16-bit module searches, they would cost sixteen times). Long names of one form: each ~N is
// tried from where the last one was found, not from 1 again. Past the table's end every later entry is
// refused in a few steps.
TEST(DosNames, CheckingGrowsLinearlyWithTheEntries) {
    auto fits = [](int i) { return "D" + std::to_string(i % 50) + "/F" + std::to_string(i) + ".TXT"; };
    auto longName = [](int i) { return "Long File Name " + std::to_string(i) + ".text"; };
    struct Form {
        const char* what;
        std::function<std::string(int)> name;
        int sizes[2];
    } forms[] = {
        {"8.3 names", fits, {1000, 4000}},
        {"long names of one form", longName, {600, 2400}},
        {"past the table", longName, {5000, 20000}},
    };
    for (const auto& f : forms) {
        unsigned long steps[2];
        for (int k = 0; k < 2; ++k) {
            Archive a;
            for (int i = 0; i < f.sizes[k]; ++i)
                a.add(f.name(i));
            dosNameRefusals(reinterpret_cast<const unsigned char*>(a.bytes.data()), a.headers, true);
            steps[k] = qm::maker::dosNameSteps();
            EXPECT_GT(steps[k], static_cast<unsigned long>(f.sizes[k])) << f.what;
        }
        EXPECT_LT(steps[1], 5 * steps[0]) << f.what << ": " << steps[0] << " then " << steps[1];
    }
}

// 日本.TXT keeps its eight bytes where DOS takes Shift-JIS names, and becomes FILE~1.TXT (ten) where it
// takes ASCII alone (DOSBox): below a 150-byte folder that is 158 bytes or 160, past the modules' 159. Only
// the second way refuses it, and the check reports it; the ASCII name beside it passes in every way.
TEST(DosNames, ANameRefusedUnderOneWayOfReadingNamesIsReported) {
    std::string folder;
    for (int i = 0; i < 16; ++i)
        folder += "FOLDER" + std::to_string(10 + i) + "/";
    folder += "SHORT/"; // 16 * 9 + 6 = 150 bytes
    Archive a;
    a.add(folder + "\x93\xFA\x96\x7B.TXT");
    a.add(folder + "ABCDEFGH.TXT"); // 12 bytes: too long in every way
    a.add(folder + "ABCD.TXT");
    auto refused = dosNameRefusals(reinterpret_cast<const unsigned char*>(a.bytes.data()), a.headers, true);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].entry, 0u);
    EXPECT_EQ(refused[0].why, "the name is too long");
    EXPECT_EQ(refused[1].entry, 1u);
}

// Refusals that do not depend on the table: what the module reads as a path, and what it passes over.
TEST(DosNames, FolderEntriesArePassedOverWhenExtractingFlat) {
    std::string bytes;
    std::vector<DosEntryHeader> headers;
    for (const char* name : {"../up", "ok.txt"}) {
        std::string e = lzhforms::wideEntry({.name = "", .dir = name, .data = "", .method = "-lhd-"});
        headers.push_back({bytes.size(), e.size()});
        bytes += e;
    }
    auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    auto kept = dosNameRefusals(data, headers, true);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].entry, 0u);
    EXPECT_EQ(kept[0].why, "the name holds a '..' component");
    EXPECT_TRUE(dosNameRefusals(data, headers, false).empty());
}

} // namespace
