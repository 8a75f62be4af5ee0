// UnlhaCheckArchive / CabCheckArchive over archives made by other programs (the corpus), archives made
// here with jlha and gcab, and files that only look like archives.
#include "../lzh_forms.h"
#include "lib_fixture.h"
#include "prerequisite.h"

#include <gtest/gtest.h>

#include <map>

using namespace qmtest;

namespace {

using lzhforms::crc16;
using lzhforms::put16;
using lzhforms::put32;

class CheckArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        libs = new Libraries;
        loaded = libs->load(*dir / "sys");
    }
    static void TearDownTestSuite() {
        delete libs;
        delete dir;
    }
    void SetUp() override { ASSERT_TRUE(loaded) << libs->error; }
    static int lzh(const std::string& host) { return libs->UnlhaCheckArchive(winPath(host).c_str(), 1); }
    static int cabinet(const std::string& host) { return libs->CabCheckArchive(winPath(host).c_str(), 1); }

    static TempDir* dir;
    static Libraries* libs;
    static bool loaded;
};
TempDir* CheckArchive::dir;
Libraries* CheckArchive::libs;
bool CheckArchive::loaded;

// Every file of the corpus, with what each library must say. 1 = is or holds an archive of that library.
struct CorpusCase {
    const char* file;
    int lzh;
    int cab;
};
const CorpusCase corpusCases[] = {
    // LZH archives of every header level and method, and self-extracting programs of DOS and Windows.
    {"lzh/lha213/lh0.lzh", 1, 0},
    {"lzh/lha213/lh5.lzh", 1, 0},
    {"lzh/lha213/lh5_long.lzh", 1, 0},
    {"lzh/lha213/subdir.lzh", 1, 0},
    {"lzh/lha213/sfx.exe", 1, 0},
    {"lzh/lha255e/lh0.lzh", 1, 0},
    {"lzh/lha255e/lh5.lzh", 1, 0},
    {"lzh/lha255e/subdir.lzh", 1, 0},
    {"lzh/lha255e/sfx.exe", 1, 0},
    {"lzh/lharc113/lh0.lzh", 1, 0},
    {"lzh/lharc113/lh1.lzh", 1, 0},
    {"lzh/lharc113/long.lzh", 1, 0},
    {"lzh/lharc113/subdir.lzh", 1, 0},
    {"lzh/lharc113/sfx.com", 1, 0},
    {"lzh/lhmelt_16536/h0_lh0.lzh", 1, 0},
    {"lzh/lhmelt_16536/h0_lh1.lzh", 1, 0},
    {"lzh/lhmelt_16536/h0_lh5.lzh", 1, 0},
    {"lzh/lhmelt_16536/h0_lh6.lzh", 1, 0},
    {"lzh/lhmelt_16536/h0_lh7.lzh", 1, 0},
    {"lzh/lhmelt_16536/h0_subdir.lzh", 1, 0},
    {"lzh/lhmelt_16536/h1_lh0.lzh", 1, 0},
    {"lzh/lhmelt_16536/h1_lh1.lzh", 1, 0},
    {"lzh/lhmelt_16536/h1_lh5.lzh", 1, 0},
    {"lzh/lhmelt_16536/h1_subdir.lzh", 1, 0},
    {"lzh/lhmelt_16536/h2_lh0.lzh", 1, 0},
    {"lzh/lhmelt_16536/h2_lh1.lzh", 1, 0},
    {"lzh/lhmelt_16536/h2_lh5.lzh", 1, 0},
    {"lzh/lhmelt_16536/h2_subdir.lzh", 1, 0},
    {"lzh/lhmelt_16536/sfx_winsfx32_213.exe", 1, 0},
    {"lzh/lhmelt_16536/sfx_winsfx32m_250.exe", 1, 0},
    {"lzh/lhmelt_16536/sfx_winsfx_213.exe", 1, 0},
    {"lzh/lhmelt_16536/sfx_winsfxm_250.exe", 1, 0},
    {"lzh/lha_unix114i/h0_lh0.lzh", 1, 0},
    {"lzh/lha_unix114i/h0_lh5.lzh", 1, 0},
    {"lzh/lha_unix114i/h0_lh6.lzh", 1, 0},
    {"lzh/lha_unix114i/h0_lh7.lzh", 1, 0},
    {"lzh/lha_unix114i/h0_subdir.lzh", 1, 0},
    {"lzh/lha_unix114i/h0_symlink.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_lh0.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_lh5.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_lh6.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_lh7.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_subdir.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_symlink.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_symlink2.lzh", 1, 0},
    {"lzh/lha_unix114i/h1_symlink3.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_lh0.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_lh5.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_lh6.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_lh7.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_subdir.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_symlink.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_symlink2.lzh", 1, 0},
    {"lzh/lha_unix114i/h2_symlink3.lzh", 1, 0},
    {"lzh/lha_unix114i/lh6_long.lzh", 1, 0},
    {"lzh/lha_unix114i/lh7_long.lzh", 1, 0},
    {"lzh/unlha32/h2_lhx.lzh", 1, 0},
    {"lzh/unlha32/lh2.lzh", 1, 0},
    {"lzh/unlha32/lh3.lzh", 1, 0},
    {"lzh/unlha32/lhx_long.lzh", 1, 0},
    {"lzh/lengths/lh1-0.lzh", 1, 0},
    {"lzh/lengths/lh1-1.lzh", 1, 0},
    {"lzh/lengths/lh1-1m.lzh", 1, 0},
    {"lzh/lengths/lh1-2m.lzh", 1, 0},
    {"lzh/lengths/lh1-64k.lzh", 1, 0},
    {"lzh/lengths/lz5-0.lzs", 1, 0},
    {"lzh/lengths/lz5-1.lzs", 1, 0},
    {"lzh/lengths/lz5-1m.lzs", 1, 0},
    {"lzh/lengths/lz5-64k.lzs", 1, 0},
    {"lzh/generated/lzs/lzs.lzs", 1, 0},
    {"lzh/generated/lzs/long.lzs", 1, 0},
    {"lzh/generated/pm1/pm1.pma", 1, 0},
    // Hostile names are still archives (the extractors refuse the names); a cut-short one is not.
    {"lzh/regression/abspath.lzh", 1, 0},
    {"lzh/regression/badterm.lzh", 1, 0},
    {"lzh/regression/dir.lzh", 1, 0},
    {"lzh/regression/dotdot.lzh", 1, 0},
    {"lzh/regression/multiple.lzh", 1, 0},
    {"lzh/regression/symlink1.lzh", 1, 0},
    {"lzh/regression/symlink2.lzh", 1, 0},
    {"lzh/regression/symlink3.lzh", 1, 0},
    {"lzh/regression/unixsep.lzh", 1, 0},
    {"lzh/regression/truncated.lzh", 0, 0},
    // Cabinets, including one inside a larger file and every part of a five-part set.
    {"cab/cabextract-cabs/case-ascii.cab", 0, 1},
    {"cab/cabextract-cabs/case-utf8.cab", 0, 1},
    {"cab/cabextract-cabs/dir.cab", 0, 1},
    {"cab/cabextract-cabs/dirwalk-vulns.cab", 0, 1},
    {"cab/cabextract-cabs/encoding-koi8.cab", 0, 1},
    {"cab/cabextract-cabs/encoding-latin1.cab", 0, 1},
    {"cab/cabextract-cabs/encoding-sjis.cab", 0, 1},
    {"cab/cabextract-cabs/large-files-cab.cab", 0, 1},
    {"cab/cabextract-cabs/mixed.cab", 0, 1},
    {"cab/cabextract-cabs/search.cab", 0, 1},
    {"cab/cabextract-cabs/simple.cab", 0, 1},
    {"cab/cabextract-cabs/utf8-stresstest.cab", 0, 1},
    {"cab/cabextract-cabs/split-1.cab", 0, 1},
    {"cab/cabextract-cabs/split-2.cab", 0, 1},
    {"cab/cabextract-cabs/split-3.cab", 0, 1},
    {"cab/cabextract-cabs/split-4.cab", 0, 1},
    {"cab/cabextract-cabs/split-5.cab", 0, 1},
    // Cabinets that crashed extractors: those whose tables are consistent are found (their data is
    // checked when a program is made); those whose sizes or tables contradict themselves are not.
    {"cab/cabextract-bugs/cve-2010-2800-mszip-infinite-loop.cab", 0, 1},
    {"cab/cabextract-bugs/cve-2010-2801-qtm-flush.cab", 0, 1},
    {"cab/cabextract-bugs/lzx-main-tree-no-lengths.cab", 0, 1},
    {"cab/cabextract-bugs/lzx-premature-matches.cab", 0, 1},
    {"cab/cabextract-bugs/qtm-max-size-block.cab", 0, 1},
    {"cab/cabextract-bugs/cve-2014-9556-qtm-infinite-loop.cab", 0, 0},
    {"cab/cabextract-bugs/cve-2014-9732-folders-segfault.cab", 0, 0},
    {"cab/cabextract-bugs/cve-2015-4470-mszip-over-read.cab", 0, 0},
    {"cab/cabextract-bugs/cve-2015-4471-lzx-under-read.cab", 0, 0},
    {"cab/cabextract-bugs/filename-read-violation-1.cab", 0, 0},
    {"cab/cabextract-bugs/filename-read-violation-2.cab", 0, 0},
    {"cab/cabextract-bugs/filename-read-violation-3.cab", 0, 0},
    {"cab/cabextract-bugs/filename-read-violation-4.cab", 0, 0},
    // Texts about archives, full of method names and signatures: not archives.
    {"README.md", 0, 0},
    {"lzh/regression/README", 0, 0},
    {"lzh/unlha32/README", 0, 0},
    {"lzh/generated/lzs/README", 0, 0},
    {"cab/cabextract-bugs/README", 0, 0},
    {"cab/cabextract-cabs/dirwalk-vulns.txt", 0, 0},
    {"cab/cabextract-cabs/encoding-sjis.txt", 0, 0},
};

TEST_F(CheckArchive, CorpusTable) {
    for (const auto& c : corpusCases) {
        std::string path = corpus(c.file);
        ASSERT_TRUE(exists(path)) << path;
        EXPECT_EQ(lzh(path), c.lzh) << c.file;
        EXPECT_EQ(cabinet(path), c.cab) << c.file;
    }
}

TEST_F(CheckArchive, MissingEmptyAndLookAlikeFilesAreNotArchives) {
    const std::map<std::string, std::string> files = {
        {"empty.lzh", ""},
        {"one-byte.lzh", std::string(1, '\0')},
        {"signature-only.lzh", "This text names the -lh5- method and nothing else.\n"},
        {"signatures.txt", "-lh0- -lh1- -lh5- -lh6- -lh7- -lhd- -lz4- -lz5- -pm2- MSCF MSCF\n"},
        {"signature-only.cab", "MSCF"},
        {"stub.exe", "MZ" + std::string(60, '\0') + Libraries::moduleBytes("SFXDOS.BIN") +
                         "-lh5-\x01\x02\x03\x04 MSCF\x00\x00\x00\x00 end"},
    };
    for (const auto& [name, bytes] : files) {
        writeFile(*dir / name, bytes);
        EXPECT_EQ(lzh(*dir / name), 0) << name;
        EXPECT_EQ(cabinet(*dir / name), 0) << name;
    }
    EXPECT_EQ(lzh(*dir / "no-such-file.lzh"), 0);
    EXPECT_EQ(cabinet(*dir / "no-such-file.cab"), 0);
    EXPECT_EQ(lzh(dir->path()), 0) << "a folder";
    EXPECT_EQ(libs->UnlhaCheckArchive(nullptr, 1), 0);
    EXPECT_EQ(libs->CabCheckArchive("not a windows path", 1), 0);
}

// Archives made here by jlha: every header level, the methods it writes, a Shift-JIS name; each is found
// alone, behind a stub that holds look-alike strings, and not once its end is cut off.
TEST_F(CheckArchive, JlhaArchivesOfEveryLevelAndMethod) {
    QM_REQUIRE_JLHA();
    TempDir work;
    writeFile(work / "a.txt", sampleText(30000));
    writeFile(work / "b.txt", "small");
    writeFile(work / "\xE6\x97\xA5\xE6\x9C\xAC.txt", sampleText(500, 7)); // "日本.txt"
    const char* options[] = {"c0", "c1", "c2", "c0z", "c1o6", "c2o7", "c2o5"};
    for (const char* opt : options) {
        std::string a = makeLzh(work.path(), std::string(opt) + ".lzh", opt, {"a.txt", "b.txt"});
        ASSERT_FALSE(a.empty()) << opt;
        EXPECT_EQ(lzh(a), 1) << opt;
        EXPECT_EQ(cabinet(a), 0) << opt;

        std::string bytes = readFile(a);
        std::string stub = "MZ" + Libraries::moduleBytes("stub") + "-lh5-" + std::string(300, 'x');
        writeFile(work / "behind.exe", stub + bytes);
        EXPECT_EQ(lzh(work / "behind.exe"), 1) << opt;

        // Without the end byte the archive still walks to the end of the file exactly.
        ASSERT_EQ(bytes.back(), '\0') << opt;
        writeFile(work / "noend.lzh", bytes.substr(0, bytes.size() - 1));
        EXPECT_EQ(lzh(work / "noend.lzh"), 1) << opt;

        // Cut inside the last entry's data: no clean end anywhere.
        writeFile(work / "cut.lzh", bytes.substr(0, bytes.size() - 40));
        EXPECT_EQ(lzh(work / "cut.lzh"), 0) << opt;
    }
    // The name stored in Shift-JIS by jlha's multibyte conversion ('y').
    std::string sj = makeLzh(work.path(), "sjis.lzh", "c2y", {"\xE6\x97\xA5\xE6\x9C\xAC.txt"});
    ASSERT_FALSE(sj.empty());
    EXPECT_NE(readFile(sj).find("\x93\xFA\x96\x7B"), std::string::npos) << "the name is stored in Shift-JIS";
    EXPECT_EQ(lzh(sj), 1);
}

// A level 0/1 header whose checksum byte is wrong is not a header; a level 2 header with a wrong CRC
// in its common extended header is not one either.
TEST_F(CheckArchive, HeaderChecksumsAndCrcsAreChecked) {
    for (const char* f : {"lzh/lha_unix114i/h0_lh5.lzh", "lzh/lha_unix114i/h1_lh5.lzh"}) {
        std::string bytes = readFile(corpus(f));
        bytes[1] = static_cast<char>(bytes[1] ^ 0x55);
        writeFile(*dir / "badsum.lzh", bytes);
        EXPECT_EQ(lzh(*dir / "badsum.lzh"), 0) << f;
    }
    std::string h2 = readFile(corpus("lzh/lha_unix114i/h2_lh5.lzh"));
    // Find the common header (type 0) in the extended headers and spoil its CRC.
    size_t pos = 26, next = static_cast<unsigned char>(h2[24]) | (static_cast<unsigned char>(h2[25]) << 8);
    bool spoiled = false;
    while (next && pos + next <= h2.size()) {
        if (h2[pos] == 0x00) {
            h2[pos + 1] = static_cast<char>(h2[pos + 1] ^ 0xFF);
            spoiled = true;
            break;
        }
        size_t at = pos + next;
        next = static_cast<unsigned char>(h2[at - 2]) | (static_cast<unsigned char>(h2[at - 1]) << 8);
        pos = at;
    }
    ASSERT_TRUE(spoiled) << "LHa for UNIX writes a header CRC into level 2 headers";
    writeFile(*dir / "badcrc2.lzh", h2);
    EXPECT_EQ(lzh(*dir / "badcrc2.lzh"), 0);
}

TEST_F(CheckArchive, GcabCabinetsStoredAndMszip) {
    if (!haveTool("gcab")) QM_SKIP("gcab is not installed (scripts/setup installs it)");
    TempDir work;
    writeFile(work / "a.txt", sampleText(70000));
    writeFile(work / "b.bin", std::string(5000, '\x01'));
    for (const char* opt : {"-c", "-cz"}) {
        std::string name = std::string("made") + opt + ".cab";
        qm::test::Ran r =
            qm::test::run({"gcab", opt, name, "a.txt", "b.bin"}, {.cwd = work.path(), .mergeOutput = true});
        ASSERT_EQ(r.code, 0) << r.out;
        std::string bytes = readFile(work / name);
        EXPECT_EQ(cabinet(work / name), 1) << opt;
        EXPECT_EQ(lzh(work / name), 0) << opt;
        writeFile(work / "behind.exe",
                  "MZ" + Libraries::moduleBytes("stub") + std::string(1000, 'M') + bytes);
        EXPECT_EQ(cabinet(work / "behind.exe"), 1) << opt;
        writeFile(work / "cut.cab", bytes.substr(0, bytes.size() - 10));
        EXPECT_EQ(cabinet(work / "cut.cab"), 0) << opt;
    }
}

// A file full of headers that chain far but never end cleanly must not make the search quadratic; a
// megabyte of them is answered at once (ctest's timeout would catch a quadratic walk).
TEST_F(CheckArchive, ChainsThatNeverEndAreRejectedInLinearTime) {
    std::string one;
    std::string h = readFile(corpus("lzh/lha_unix114i/h0_lh0.lzh"));
    ASSERT_GT(h.size(), 30u);
    // An entry of the file, without its end byte, repeated; then garbage instead of an end.
    std::string entry = h.substr(0, h.size() - 1);
    while (one.size() < (1u << 20))
        one += entry;
    one += "\x07garbage";
    writeFile(*dir / "endless.lzh", one);
    EXPECT_EQ(lzh(*dir / "endless.lzh"), 0);
    one.resize(one.size() - 8);
    writeFile(*dir / "ends.lzh", one);
    EXPECT_EQ(lzh(*dir / "ends.lzh"), 1);
}

} // namespace

namespace {

// A level 3 header (4-byte sizes) for one stored entry, with a file name and a header CRC extension.
std::string level3Archive(const std::string& name, const std::string& data) {
    size_t ext1 = 1 + 2 + 4, ext2 = 1 + name.size() + 4;
    std::string h(32 + ext1 + ext2, '\0');
    put16(h, 0, 4);
    h.replace(2, 5, "-lh0-");
    put32(h, 7, static_cast<uint32_t>(data.size()));
    put32(h, 11, static_cast<uint32_t>(data.size()));
    put32(h, 15, 1700000000u);
    h[19] = 0x20;
    h[20] = 3;
    put16(h, 21, crc16(data));
    h[23] = 'U';
    put32(h, 24, static_cast<uint32_t>(h.size()));
    put32(h, 28, static_cast<uint32_t>(ext1));
    size_t at = 32;
    h[at] = 0x00; // common header: the header CRC, filled in below
    put32(h, at + 3, static_cast<uint32_t>(ext2));
    at += ext1;
    h[at] = 0x01;
    h.replace(at + 1, name.size(), name);
    put32(h, at + 1 + name.size(), 0);
    put16(h, 33, crc16(h));
    return h + data + std::string(1, '\0');
}

TEST_F(CheckArchive, LevelThreeHeaders) {
    std::string archive = level3Archive("three.txt", sampleText(5000, 11));
    writeFile(*dir / "level3.lzh", archive);
    if (haveTool("lhasa")) {
        // The hand-made header is a real one: lhasa lists and tests it.
        EXPECT_EQ(lhasaNames(*dir / "level3.lzh"), std::vector<std::string>{"three.txt"});
        EXPECT_EQ(qm::test::run({"lhasa", "t", *dir / "level3.lzh"}, {.mergeOutput = true}).code, 0);
    }
    EXPECT_EQ(lzh(*dir / "level3.lzh"), 1);
    std::string bad = archive;
    bad[33] = static_cast<char>(bad[33] ^ 0x10); // header CRC
    writeFile(*dir / "level3-badcrc.lzh", bad);
    EXPECT_EQ(lzh(*dir / "level3-badcrc.lzh"), 0);
}

} // namespace
