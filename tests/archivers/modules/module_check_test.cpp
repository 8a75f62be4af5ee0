// The build's check that no extractor module holds bytes that archivers searching a program take for an
// archive header: every built module passes it, and a module with such bytes planted fails it, naming the
// offset.
#include "sfx_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace sfxtest;

// Runs the check program on module files and judges its exit status and error text, 0 for a pass
// and 1 for a refusal. One test takes the modules the build made; the other writes a byte pattern
// over a copy of the Linux module, so a refusal can only come from that pattern if the untouched
// module passes.
qm::test::Ran check(const fs::path& module) {
    return qm::test::run({QM_CHECK_MODULE, module.string()}, {.cwd = fs::current_path(), .newSession = true});
}

TEST(ModuleCheck, EveryBuiltModulePasses) {
    int seen = 0;
    for (const char* name : {"SFXLNX.BIN", "SFXWCON.BIN", "SFXWGUI.BIN", "SFXDOS.BIN", "SFXW16.BIN"}) {
        fs::path module = systemDir() / name;
        if (!fs::exists(module)) continue; // a build without that kind
        ++seen;
        qm::test::Ran r = check(module);
        EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    }
    // Missing modules are skipped, so without this count an empty build directory would pass.
    EXPECT_GT(seen, 0);
}

struct Planted {
    std::string bytes;
    bool fails;
    const char* why;
};

TEST(ModuleCheck, PlantedHeaderBytesFailNamingTheOffset) {
    const Planted cases[] = {
        {std::string("\x15\x00-lh5-", 7), true, "an LZH method id at +2"},
        {"ab-lh0-", true, "stored LZH"},
        {"ab-lz4-", true, "LArc"},
        {"ab-lzs-", true, "LArc"},
        {"ab-pm2-", true, "PMarc"},
        {std::string("MSCF\0\0\0\0", 8), true, "a cabinet signature and zero reserved bytes"},
        {"LhASFX V1.2,", true, "the mark after which lhasa skips a header"},
        {"ab-lh5x", false, "no closing dash"},
        {"ab-lx5-", false, "no method family"},
        {std::string("MSCF\1\0\0\0", 8), false, "reserved bytes not zero"},
    };
    const std::string module = readFile(systemDir() / "SFXLNX.BIN");
    ASSERT_FALSE(module.empty());
    TempDir dir;
    for (const Planted& c : cases) {
        // The bytes overwrite as many others, so the module keeps its length. The offset expected
        // is where the pattern starts: for "ab-lh0-" that is the 'a', two bytes before the method
        // id.
        const size_t at = module.size() / 2 + 3;
        std::string planted = module;
        planted.replace(at, c.bytes.size(), c.bytes);
        fs::path file = dir.path() / "SFXLNX.BIN";
        writeFile(file, planted);
        qm::test::Ran r = check(file);
        if (!c.fails) {
            EXPECT_EQ(r.code, 0) << c.why << ": " << r.err;
            continue;
        }
        EXPECT_EQ(r.code, 1) << c.why;
        // The blank after the number keeps offset 1234 from matching 12345.
        EXPECT_NE(r.err.find("offset " + std::to_string(at) + " "), std::string::npos)
            << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << c.why << ": " << r.err;
    }
}

} // namespace
