// Cabinets in the forms other writers and hostile hands give them, generated here (MSZIP through zlib, or
// stored), and cabinets from gcab with their header patched: what cabextract accepts is made into a
// program whose Linux module extracts what cabextract extracts; the work of locating and verifying stays
// linear in the cabinet's size however its folders and files are laid out.
#include "lib_fixture.h"

#include "prerequisite.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <tuple>
#include <zlib.h>

#include "cab_gen.h"
#include "cab_walk.h"
#include "module_caps.h"
#include "result_codes.h"

using namespace qmtest;
using namespace qmtest::cabgen;

namespace {

class CabForms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(libs.load(dir / "sys")) << libs.error;
        std::string real = std::string(QUILLMARK_TEST_SYSTEM_DIR) + "/" + QM_SFX_MODULE_LINUX;
        ASSERT_TRUE(exists(real)) << QM_SFX_MODULE_LINUX << " is not built";
        writeFile(libs.folder + "/" + QM_SFX_MODULE_LINUX, readFile(real));
        out = dir / "out";
        mkdir(out.c_str(), 0755);
    }
    // Makes a Linux program from the file; its path, or empty when the library refused (text in why).
    std::string make(const std::string& source, std::string* why = nullptr) {
        Made m = cab(libs, "-f -gl \"" + winPath(source) + "\" \"" + winPath(out) + "\\\"");
        if (why) *why = m.text;
        if (m.code != 0) return {};
        std::string stem = source.substr(source.find_last_of('/') + 1);
        std::string program = out + "/" + stem.substr(0, stem.find_last_of('.')) + ".EXE";
        chmod(program.c_str(), 0755);
        return program;
    }
    // The program's extraction against cabextract's (which must accept the same file).
    void expectSameAsCabextract(const std::string& source, const std::string& program) {
        TempDir mine, ref;
        qm::test::Ran test = qm::test::run({program, "-t"}, {.mergeOutput = true});
        EXPECT_EQ(test.code, 0) << test.out;
        qm::test::Ran x = qm::test::run({program, "-d", mine.path(), "-y", "-q"}, {.mergeOutput = true});
        EXPECT_EQ(x.code, 0) << x.out;
        qm::test::Ran r =
            qm::test::run({"cabextract", "-q", "-d", ref.path(), source}, {.mergeOutput = true});
        ASSERT_EQ(r.code, 0) << r.out;
        ASSERT_EQ(listFolder(mine.path()), listFolder(ref.path()));
        for (const auto& name : listFolder(ref.path()))
            EXPECT_EQ(readFile(mine / name), readFile(ref / name)) << name;
    }

    TempDir dir;
    Libraries libs;
    std::string out;
};

// A cabinet from gcab, the file it was made from, and its bytes.
std::string gcabCabinet(const TempDir& dir, const std::string& name) {
    std::string src = dir / "src";
    mkdir(src.c_str(), 0755);
    writeFile(src + "/alpha.txt", sampleText(70000, 3));
    writeFile(src + "/beta.txt", sampleText(5000, 4));
    std::string cabPath = dir / name;
    qm::test::Ran r = qm::test::run({"gcab", "-c", "-z", cabPath, "alpha.txt", "beta.txt"},
                                    {.cwd = src, .mergeOutput = true});
    if (r.code != 0) return {};
    return readFile(cabPath);
}

// Writers fill the header's reserved fields and version with what they like; readers ignore them.
TEST_F(CabForms, ReservedFieldsAndVersionAreNotLookedAt) {
    if (!haveTool("gcab") || !haveTool("cabextract")) QM_SKIP("gcab and cabextract are needed");
    std::string cab = gcabCabinet(dir, "plain.cab");
    ASSERT_FALSE(cab.empty());
    struct Case {
        const char* name;
        uint32_t reserved1, reserved2, reserved3;
        unsigned char minor, major;
    } cases[] = {
        {"res1.cab", 0xFFFFFFFF, 0, 0, 3, 1}, {"res2.cab", 0, 0x12345678, 0, 3, 1},
        {"res3.cab", 0, 0, 0xDEADBEEF, 3, 1}, {"all.cab", 0x4D534346, 0x00010000, 0x7FFFFFFF, 3, 1},
        {"version.cab", 0, 0, 0, 2, 1},       {"major.cab", 0, 0, 0, 3, 2},
        {"zeroversion.cab", 1, 2, 3, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string patched = cab;
        put32(patched, 4, c.reserved1);
        put32(patched, 12, c.reserved2);
        put32(patched, 20, c.reserved3);
        patched[24] = static_cast<char>(c.minor);
        patched[25] = static_cast<char>(c.major);
        std::string path = dir / c.name;
        writeFile(path, patched);
        ASSERT_EQ(qm::test::run({"cabextract", "-t", "-q", path}, {.mergeOutput = true}).code, 0)
            << "cabextract refuses it";
        EXPECT_EQ(libs.CabCheckArchive(winPath(path).c_str(), 1), 1);
        std::string why;
        std::string program = make(path, &why);
        ASSERT_FALSE(program.empty()) << why;
        expectSameAsCabextract(path, program);
    }
}

// Bytes before the cabinet that look like a cabinet header: found by search, as cabextract finds it.
TEST_F(CabForms, FalseHeadersBeforeTheCabinetAreSkipped) {
    if (!haveTool("gcab") || !haveTool("cabextract")) QM_SKIP("gcab and cabextract are needed");
    std::string cab = gcabCabinet(dir, "inner.cab");
    ASSERT_FALSE(cab.empty());
    // The real cabinet's reserved fields chosen so that "MSCF" four bytes before it reads as a header
    // whose length and file-table offset are plausible (libmspack's own tricky search case).
    std::string tricky = cab;
    put32(tricky, 4, static_cast<uint32_t>(cab.size() + 4));
    put32(tricky, 12, 40);
    // A header of its own, complete but for its tables, reaching into the real cabinet.
    std::string fake(36, '\0');
    std::memcpy(fake.data(), "MSCF", 4);
    put32(fake, 8, static_cast<uint32_t>(cab.size() + 36));
    put32(fake, 16, 44);
    fake[24] = 3;
    fake[25] = 1;
    put16(fake, 26, 1);
    put16(fake, 28, 0); // no files: a reader stops at it and searches on
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"tricky.cab", "MSCF" + tricky},
        {"fakeheader.bin", fake + cab},
        {"junk.bin",
         std::string("MZ\x90\0MSCFMSCF\xff\xff\xff\xff", 16) + sampleText(3000, 9) + "MSCF" + cab},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / c.name;
        writeFile(path, c.bytes);
        qm::test::Ran list = qm::test::run({"cabextract", "-l", path}, {.mergeOutput = true});
        ASSERT_EQ(list.code, 0) << list.out;
        EXPECT_NE(list.out.find("alpha.txt"), std::string::npos) << list.out;
        EXPECT_EQ(libs.CabCheckArchive(winPath(path).c_str(), 1), 1);
        std::string why;
        std::string program = make(path, &why);
        ASSERT_FALSE(program.empty()) << why;
        expectSameAsCabextract(path, program);
    }
}

// The generator's cabinets are read by cabextract as written: the generator itself is sound.
TEST_F(CabForms, GeneratedCabinetsAreWhatCabextractReads) {
    if (!haveTool("cabextract")) QM_SKIP("cabextract is needed");
    for (bool mszip : {true, false}) {
        for (bool backwards : {false, true}) {
            CabLayout layout;
            layout.mszip = mszip;
            layout.filesBackwards = backwards;
            layout.folders = {{{"a.txt", sampleText(100000, 1)}, {"b.txt", sampleText(7, 2)}, {"e.txt", ""}},
                              {{"c.txt", sampleText(40000, 5)}}};
            std::string path = dir / (std::string(mszip ? "z" : "s") + (backwards ? "b" : "f") + ".cab");
            writeFile(path, makeCab(layout));
            SCOPED_TRACE(path);
            std::string why;
            std::string program = make(path, &why);
            ASSERT_FALSE(program.empty()) << why;
            expectSameAsCabextract(path, program);
        }
    }
}

// Files listed from the end of their folder backwards: each folder is decoded once, by the maker's check
// and by the module's test and extraction, so 65535 files of 256 bytes pass at once; restarting the folder
// for each file would decode about 550 GB.
TEST_F(CabForms, FilesListedBackwardsDecodeTheirFolderOnce) {
    CabLayout layout;
    layout.filesBackwards = true;
    layout.folders.resize(1);
    std::string text = sampleText(256, 7);
    for (unsigned i = 0; i < 65535; ++i) {
        std::string data = text;
        std::memcpy(data.data(), &i, sizeof i);
        layout.folders[0].push_back({"f" + std::to_string(i), data});
    }
    std::string path = dir / "backwards.cab";
    writeFile(path, makeCab(layout));
    std::string why;
    std::string program = make(path, &why);
    ASSERT_FALSE(program.empty()) << why;
    qm::test::Ran test = qm::test::run({program, "-t", "-q"}, {.mergeOutput = true});
    EXPECT_EQ(test.code, 0) << test.out.substr(0, 2000);
    TempDir target;
    qm::test::Ran x = qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
    EXPECT_EQ(x.code, 0) << x.out.substr(0, 2000);
    EXPECT_EQ(listFolder(target.path()).size(), 65535u);
    std::string last = text;
    unsigned k = 65534;
    std::memcpy(last.data(), &k, sizeof k);
    EXPECT_EQ(readFile(target / "f65534"), last);
}

// A damaged block in one folder: the other folder's files pass the module's test, the damaged folder's
// fail, and the maker refuses the cabinet naming the file reaching furthest into the damaged folder. (Inside
// a folder, the files before the damage may fail too: the reader takes compressed data ahead of need.)
TEST_F(CabForms, DamageFailsOnlyTheFilesItReaches) {
    CabLayout layout;
    layout.folders = {{{"one.txt", sampleText(40000, 1)}, {"four.txt", sampleText(30000, 4)}},
                      {{"two.txt", sampleText(40000, 2)}, {"three.txt", sampleText(40000, 3)}}};
    std::string cab = makeCab(layout);
    std::string good = dir / "good.cab";
    writeFile(good, cab);
    std::string program = make(good);
    ASSERT_FALSE(program.empty());
    // Damage the second folder's first data block (past its block header and "CK"), inside the payload.
    std::string bytes = readFile(program);
    auto t = trailerOf(program);
    ASSERT_TRUE(t);
    size_t block = get32(cab, 36 + 8);
    size_t at = t->payload_offset + block + 8 + 10;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    // The payload's own CRC would stop the module before the archive is read: give it the new one.
    qm_sfx_trailer fixed = *t;
    fixed.payload_crc32 = qm_crc32_update(0, bytes.data() + t->payload_offset, t->payload_length);
    unsigned char raw[QM_SFX_TRAILER_SIZE];
    qm_sfx_trailer_encode(&fixed, raw);
    bytes.replace(bytes.size() - QM_SFX_TRAILER_SIZE, QM_SFX_TRAILER_SIZE,
                  std::string(reinterpret_cast<char*>(raw), sizeof raw));
    std::string broken = dir / "broken.EXE";
    writeFile(broken, bytes);
    chmod(broken.c_str(), 0755);
    qm::test::Ran test = qm::test::run({broken, "-t"}, {.mergeOutput = true});
    EXPECT_EQ(test.code, 1) << test.out;
    EXPECT_NE(test.out.find("ok        one.txt"), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("ok        four.txt"), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("failed   two.txt"), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("failed   three.txt"), std::string::npos) << test.out;

    std::string damaged = dir / "damaged.cab";
    writeFile(damaged, bytes.substr(t->payload_offset, t->payload_length));
    std::string why;
    EXPECT_TRUE(make(damaged, &why).empty());
    EXPECT_NE(why.find("three.txt"), std::string::npos) << why;
}

// Locating: folders sharing one run of blocks, and candidate headers inside each other's data, cost
// work linear in the file at two sizes (a walk of every folder's blocks, or a full check of every
// candidate, grows with the square).
TEST(CabLocate, WorkStaysLinearOnHostileLayouts) {
    for (auto gen : {sharedBlockRun, nestedCandidates}) {
        std::string small = gen(4000), large = gen(16000);
        qm_cab_span span;
        uint64_t stepsSmall = 0, stepsLarge = 0;
        qm_cab_locate_counted(reinterpret_cast<const unsigned char*>(small.data()), small.size(), &span,
                              &stepsSmall);
        EXPECT_NE(qm_cab_locate_counted(reinterpret_cast<const unsigned char*>(large.data()), large.size(),
                                        &span, &stepsLarge),
                  QM_CAB_FOUND);
        EXPECT_LE(stepsSmall, small.size() + (2u << 20));
        EXPECT_LE(stepsLarge, large.size() + (2u << 20));
        // Four times the bytes: at most about four times the work, far from the sixteen of a square.
        EXPECT_LT(stepsLarge, 6 * stepsSmall + (1u << 20)) << stepsSmall << " " << stepsLarge;
    }
}

} // namespace

namespace {

// Names the module refuses (it passes over such a file and ends with an error): a cabinet cannot lose a
// file without being rewritten, so no program of that kind is made of it, and the line names the file and
// why. A name only Windows refuses still makes the Linux program, which extracts every file with exit 0.
TEST_F(CabForms, CabinetsWithNamesTheModuleRefusesAreNotMade) {
    struct Case {
        const char* name;
        bool linuxRefuses, windowsRefuses;
        const char* reason;
        const char* shown = nullptr; // the name as the module shows and writes it, when not the stored one
    };
    const Case cases[] = {
        {"../x", true, true, "the name holds a '..' component"},
        {"a\\..\\..\\b", true, true, "the name holds a '..' component"},
        // Leading separators are dropped (cabextract and bsdtar do the same): inside the target.
        {"/abs", false, false, "", "abs"},
        {"\\\\twice\\abs", false, false, "", "twice/abs"},
        {"\\..\\up", true, true, "the name holds a '..' component", "../up"},
        {"con.txt", false, true, "the name is a device name"},
        {"blank ", false, true, "a name component ends with a dot or a blank"},
        {"sub\\ok2.txt", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CabLayout layout;
        layout.folders = {{{"ok.txt", "first\n"}, {c.name, "second\n"}}};
        std::string path = dir / "names.cab";
        writeFile(path, makeCab(layout));
        for (auto [kind, module, refuses] : {std::tuple{"-gl", QM_MODULE_LINUX, c.linuxRefuses},
                                             std::tuple{"-gc2", QM_MODULE_WIN_CONSOLE, c.windowsRefuses},
                                             std::tuple{"-gw2", QM_MODULE_WIN_GUI, c.windowsRefuses}}) {
            SCOPED_TRACE(kind);
            Made m = cab(libs,
                         std::string("-f ") + kind + " \"" + winPath(path) + "\" \"" + winPath(out) + "\\\"");
            std::string program = out + "/names.EXE";
            // The name as the module shows it, '/' between its parts.
            std::string shown = c.shown ? c.shown : c.name;
            std::replace(shown.begin(), shown.end(), '\\', '/');
            if (refuses) {
                EXPECT_EQ(m.code, QM_ERR_DAMAGED) << m.text;
                EXPECT_NE(m.text.find("file 2 (" + shown + ") has a name the " + qm_module_label(module) +
                                      " extractor refuses (" + c.reason + ")"),
                          std::string::npos)
                    << m.text;
                EXPECT_TRUE(listFolder(out).empty()) << m.text;
                continue;
            }
            ASSERT_EQ(m.code, 0) << m.text;
            if (module != QM_MODULE_LINUX) {
                unlink(program.c_str());
                continue;
            }
            chmod(program.c_str(), 0755);
            TempDir target;
            qm::test::Ran x =
                qm::test::run({program, "-d", target.path(), "-y", "-q"}, {.mergeOutput = true});
            EXPECT_EQ(x.code, 0) << x.out;
            EXPECT_EQ(readFile(target / "ok.txt"), "first\n");
            EXPECT_EQ(readFile(target / shown), "second\n");
            unlink(program.c_str());
        }
    }
}

} // namespace
